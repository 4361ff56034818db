# Threads of the native work. The count lives in the option
# `veltrask.threads`, which the native routines read when they start; a
# `threads` argument sets it for one call only. Results never depend on it.

thread_option <- "veltrask.threads"

# Processors this process may run on, capped by OMP_THREAD_LIMIT (a cap the
# package kept when it shared work out through OpenMP); 1 when the package
# cannot share work out over threads.
default_threads <- function() {
  info <- stats::setNames(.Call(C_thread_info), c("threads", "processors", "thread_limit"))
  if (info[["threads"]] == 0L) return(1L)
  n <- info[["processors"]]
  if (is.na(n) || n < 1L) n <- 1L
  limit <- info[["thread_limit"]]
  if (!is.na(limit) && limit >= 1L) n <- min(n, limit)
  as.integer(n)
}

check_threads <- function(n, name) {
  check_whole(n, name, min = 1, max = .Machine$integer.max)
}

# The count at load: VELTRASK_NUM_THREADS when set (a bad value is ignored
# with a warning rather than breaking the load), else default_threads().
threads_at_load <- function() {
  env <- Sys.getenv("VELTRASK_NUM_THREADS", "")
  if (nzchar(env)) {
    n <- suppressWarnings(as.numeric(env))
    if (length(n) == 1 && !is.na(n) && is.finite(n) && n >= 1 && n == round(n) &&
        n <= .Machine$integer.max) {
      return(as.integer(n))
    }
    warning(sprintf("VELTRASK_NUM_THREADS must be a positive whole number, not \"%s\"; using %d threads",
                    env, default_threads()), call. = FALSE)
  }
  default_threads()
}

# Called when the package loads. An option the user set before loading is kept.
set_threads_at_load <- function() {
  if (is.null(getOption(thread_option))) {
    opt <- list(threads_at_load())
    names(opt) <- thread_option
    options(opt)
  }
  invisible()
}

veltrask_threads <- function() {
  n <- getOption(thread_option)
  if (is.null(n)) 1L else check_threads(n, paste0("options(", thread_option, ")"))
}

veltrask_set_threads <- function(n = NULL) {
  old <- veltrask_threads()
  n <- if (is.null(n)) threads_at_load() else check_threads(n, "n")
  opt <- list(n)
  names(opt) <- thread_option
  options(opt)
  invisible(old)
}

# Sets the thread count for the rest of the calling function: the option is
# restored when that function exits, however it exits. NULL leaves it alone.
local_threads <- function(threads, frame = parent.frame()) {
  if (is.null(threads)) return(invisible())
  n <- check_threads(threads, "threads")
  old <- options(structure(list(n), names = thread_option))
  do.call(on.exit, list(substitute(options(old), list(old = old)), add = TRUE), envir = frame)
  invisible()
}
