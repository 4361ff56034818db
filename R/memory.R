# Large requests are sized before anything is allocated: a fit, a search or a
# prediction whose buffers would not fit in the memory the machine has free
# is refused with the estimate and what to change, rather than swapping for
# minutes or dying half-way.

# Bytes of memory free for new allocations: MemAvailable of /proc/meminfo on
# Linux; elsewhere the physical memory that `sysctl hw.memsize` reports
# (macOS), read once; Inf (no limit) where neither can be read.
available_memory <- function() {
  info <- tryCatch(readLines("/proc/meminfo", n = 5, warn = FALSE), error = function(e) NULL,
                   warning = function(w) NULL)
  line <- grep("^MemAvailable:", info, value = TRUE)
  if (length(line) == 1) {
    kb <- suppressWarnings(as.numeric(gsub("[^0-9]", "", line)))
    if (is.finite(kb) && kb > 0) return(kb * 1024)
  }
  if (is.null(memory_cache$total)) {
    total <- if (Sys.info()[["sysname"]] == "Darwin") {
      suppressWarnings(tryCatch(as.numeric(system2("sysctl", c("-n", "hw.memsize"), stdout = TRUE,
                                                   stderr = FALSE)), error = function(e) NA))
    } else {
      NA
    }
    memory_cache$total <- if (length(total) == 1 && is.finite(total) && total > 0) total else Inf
  }
  memory_cache$total
}

memory_cache <- new.env(parent = emptyenv())

format_count <- function(n) format(n, big.mark = ",", scientific = FALSE, trim = TRUE)

format_bytes <- function(bytes) {
  units <- c("bytes", "KB", "MB", "GB", "TB", "PB")
  i <- max(1, min(length(units), floor(log(max(bytes, 1), 1024)) + 1))
  sprintf("%.3g %s", bytes / 1024^(i - 1), units[i])
}

# Stops with `what`, the estimate and `remedy` when `bytes` exceed the free
# memory.
check_memory <- function(bytes, what, remedy) {
  free <- available_memory()
  if (bytes <= free) return(invisible(bytes))
  stop_arg(sprintf("%s would need about %s of memory, but %s is free; %s", what,
                   format_bytes(bytes), format_bytes(free), remedy))
}

# A fit of n rows and p features with K levels and at most T rounds holds, in
# the native model, per training row a prediction and a sample copy at each
# level (4 bytes each), per feature a bin index (4 bytes) and its codes (a
# packed one of 1 to 4 bytes, and a byte-wide copy for the row partition
# when the codes fit one), and a few scalars; per validation row its
# predictions; per round K + 1 losses and a tree pointer. `models` counts the
# fold models of a cross-validation, which together hold about `models - 1`
# copies of the rows.
fit_memory <- function(n, p, n_valid, settings, copies = 1) {
  K <- settings$n_quantiles
  T <- settings$n_rounds
  copies * (n * (8 * K + 8 * p + 40) + n_valid * (4 * K + 12) + T * (4 * (K + 1) + 8))
}

check_fit_memory <- function(n, p, n_valid, settings, copies = 1, what = "this fit") {
  check_memory(fit_memory(n, p, n_valid, settings, copies),
               sprintf("%s (%s rows, %d levels, at most %s rounds)", what, format_count(n),
                       settings$n_quantiles, format_count(settings$n_rounds)),
               "use fewer rows, fewer levels (`n_quantiles`) or fewer rounds (`n_rounds`)")
}

# R collects its garbage only when R allocates, never while the native side
# does; so the copies the checks before a large fit or search leave behind
# (of y for its scale, say) would stay beside the native buffers. They are
# collected first for data of many rows, where a collection costs little
# beside the fit.
collect_before_native <- function(rows) {
  if (rows >= 1e5) invisible(gc(verbose = FALSE))
}
