# Handles come and go by the hundred, with their finalizers run by the
# garbage collector, on success and on every error path: the memory of the
# process must stay flat.

rss_mb <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmRSS:", status, value = TRUE))) / 1024
}

test_that("repeated fits, predictions and failures with finalizers running keep memory flat", {
  skip_if_not(file.exists("/proc/self/status"), "needs /proc to read the process size")
  skip_if(nzchar(Sys.getenv("VELTRASK_MEMCHECK")),
          "a memory checker holds freed memory back, so the process size says nothing")
  set.seed(8)
  n <- 300
  x <- cbind(a = rnorm(n), b = sample(1:5, n, TRUE), c = runif(n))
  x[sample(n, 20)] <- NA
  y <- x[, "c"] + rnorm(n)
  df <- data.frame(a = x[, "a"], f = factor(x[, "b"]), c = x[, "c"])
  folds <- rep_len(1:3, n)
  no_rows <- params_handle(sample_fraction = 0, n_rounds = 1e5)
  long <- params_handle(n_rounds = 1e6, patience = 1e6)

  cycle <- function() {
    fit <- veltrask(df, y, n_quantiles = 9, n_rounds = 40, max_depth = 4, min_node_size = 5)
    pred <- predict(fit, df, type = "density", y = c(-1, 0, 1), bandwidth = 0.3)
    saved <- unserialize(serialize(fit, NULL))
    stopifnot(nrow(predict(saved, df[1:5, ])) == 5)
    trees <- veltrask_trees(saved)
    train <- data_handle(x, c(0, 1, 0), c(0, 5, 0))
    native_fit <- native("C_pgb_fit", train, native("C_data_matrix", NULL, NULL, NULL), y, NULL,
                         params_handle(n_rounds = 20))
    model <- native("C_model_deserialize", native("C_model_serialize", native_fit$model_ptr))
    native("C_pgb_predict", model, x)
    native("C_pgb_best_iter", train, y, folds, params_handle(n_rounds = 5), 2L, 0.05, 1)
    # Error paths: the model is built and then abandoned mid-call.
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

  measure <- function(cycles) {
    for (i in seq_len(cycles)) cycle()
    invisible(gc(full = TRUE))
    rss_mb()
  }
  start <- measure(15)  # warm-up: R's heap and caches reach their working size
  middle <- measure(60)
  end <- measure(60)
  # A fit's training state or model left behind once per cycle adds about
  # 13 MB over these 120 cycles (far more on the error paths, whose models
  # reserve room for 1e5 or 1e6 rounds); the size moves by under 2 MB here.
  expect_lt(end - start, 8)
  expect_lt(end - middle, 4)
})
