# Handles come and go by the hundred, with their finalizers run by the
# garbage collector, on success and on every error path: the memory of the
# process must stay flat.

# Runs in a fresh R process whose allocator hands freed memory straight back
# to the system, so that its size follows the memory in use; returns the
# process size (MB) after each block of cycles.
lifecycle_sizes <- function(blocks) {
  library(veltrask)
  native <- function(name, ...) .Call(name, ..., PACKAGE = "veltrask")
  params <- function(n_rounds = 10, patience = 5, sample_fraction = 1) {
    native("C_pgb_params", 3, n_rounds, patience, 3, 2, 0.1, sample_fraction, 64)
  }
  rss_mb <- function() {
    status <- readLines("/proc/self/status")
    as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmRSS:", status, value = TRUE))) / 1024
  }
  set.seed(8)
  n <- 300
  x <- cbind(a = rnorm(n), b = sample(1:5, n, TRUE), c = runif(n))
  x[sample(n, 20)] <- NA
  y <- x[, "c"] + rnorm(n)
  df <- data.frame(a = x[, "a"], f = factor(x[, "b"]), c = x[, "c"])
  folds <- rep_len(1:3, n)
  no_rows <- params(n_rounds = 1e5, sample_fraction = 0)
  long <- params(n_rounds = 1e6, patience = 1e6)
  none <- native("C_data_matrix", NULL, NULL, NULL)

  cycle <- function() {
    fit <- veltrask(df, y, n_quantiles = 9, n_rounds = 40, max_depth = 4, min_node_size = 5)
    predict(fit, df, type = "density", y = c(-1, 0, 1), bandwidth = 0.3)
    saved <- unserialize(serialize(fit, NULL))
    stopifnot(nrow(predict(saved, df[1:5, ])) == 5)
    veltrask_trees(saved)
    train <- native("C_data_matrix", x, c(0L, 1L, 0L), c(0L, 5L, 0L))
    native_fit <- native("C_pgb_fit", train, none, y, NULL, params(n_rounds = 20))
    model <- native("C_model_deserialize", native("C_model_serialize", native_fit$model_ptr))
    native("C_pgb_predict", model, x)
    native("C_pgb_best_iter", train, y, folds, params(n_rounds = 5), 2L, 0.05, 1)
    # Error paths: the training state is built and then abandoned mid-call.
    try(native("C_pgb_fit", train, train, y, y, no_rows), silent = TRUE)
    try(native("C_pgb_best_iter", train, y, folds, no_rows, 3L, 0.05, 1), silent = TRUE)
    try(native("C_model_deserialize", head(fit$bytes, -3)), silent = TRUE)
    try(local({
      setTimeLimit(elapsed = 0.02)
      on.exit(setTimeLimit(elapsed = Inf))
      native("C_pgb_fit", train, train, y, y, long)
    }), silent = TRUE)
    invisible(NULL)
  }
  vapply(blocks, function(cycles) {
    for (i in seq_len(cycles)) cycle()
    invisible(gc(full = TRUE))
    rss_mb()
  }, 1)
}

test_that("repeated fits, predictions and failures with finalizers running keep memory flat", {
  skip_if_not(file.exists("/proc/self/status"), "needs /proc to read the process size")
  skip_if_not_installed("callr")
  skip_if(nzchar(Sys.getenv("VELTRASK_MEMCHECK")),
          "a memory checker holds freed memory back, so the process size says nothing")
  sizes <- callr::r(lifecycle_sizes, list(blocks = c(20, 50, 50)),
                    env = c(callr::rcmd_safe_env(), MALLOC_MMAP_THRESHOLD_ = "65536",
                            MALLOC_TRIM_THRESHOLD_ = "65536"))
  # A fit's training state or model left behind once per cycle adds about
  # 11 MB over the last 100 cycles (far more on the error paths, whose
  # models reserve room for 1e5 or 1e6 rounds).
  expect_lt(sizes[3] - sizes[1], 6)
  expect_lt(sizes[3] - sizes[2], 4)
})
