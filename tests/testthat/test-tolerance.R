# Early stopping by relative gain (`tolerance`).

gain_frame <- function(n = 1200, seed = 4) {
  set.seed(seed)
  d <- data.frame(x = runif(n), z = rnorm(n))
  d$y <- sin(6 * d$x) + 0.3 * d$z + rnorm(n, sd = 0.3)
  d
}

# The stop of the rule, replayed in R on a fit's held-out totals: the first
# round j >= patience whose lowest total is less than `tol` of itself below
# the lowest up to round j - patience (rounds from 0).
replayed_stop <- function(totals, patience, tol) {
  for (j in seq(patience, length(totals) - 1)) {
    before <- min(totals[seq_len(j - patience + 1)])
    if (before - min(totals[seq_len(j + 1)]) < tol * abs(before)) return(j + 1)
  }
  NA
}

test_that("tolerance 0 leaves the native fit exactly as patience alone makes it", {
  set.seed(3)
  x <- matrix(runif(600), 200, 3)
  y <- x[, 1] + rnorm(200, sd = 0.2)
  train <- data_handle(x[1:150, ])
  valid <- data_handle(x[151:200, ])
  base <- params_handle(n_rounds = 60, patience = 4, learning_rate = 0.3)
  fit <- function(params) {
    set.seed(11)
    native("C_pgb_fit", train, valid, y[1:150], y[151:200], params)
  }
  a <- fit(base)
  b <- fit(native("C_pgb_params_tolerance", base, 0))
  expect_identical(names(b), c("loss", "model_ptr", "targets"))
  expect_identical(b$loss, a$loss)
  expect_identical(native("C_model_serialize", b$model_ptr), native("C_model_serialize", a$model_ptr))
  for (bad in list(-0.1, 1.5, NA_real_, Inf)) {
    expect_error(native("C_pgb_params_tolerance", base, bad), "`tolerance` must be")
  }
})

test_that("a tolerance stops where the rule says and keeps the first trees of the longer fit", {
  d <- gain_frame()
  valid <- d[1001:1200, ]
  fit <- function(tol) {
    set.seed(5)
    veltrask(y ~ x + z, data = d[1:1000, ], valid = valid, n_rounds = 600, learning_rate = 0.2,
             patience = 20, tolerance = tol)
  }
  long <- fit(0)
  short <- fit(0.01)
  stop <- short$stopping$stop
  # Stopped by the rule, before patience alone would have.
  expect_identical(stop[2], 1L)
  expect_lt(stop[1], long$n_trees + 20)
  # The round of the stop follows from the longer fit's curve (every total
  # the rule reads lies within the kept columns or is above their lowest).
  totals <- colSums(long$loss)
  expect_identical(stop[1], as.integer(replayed_stop(c(totals, rep(Inf, 20)), 20, 0.01)))
  # The kept trees are those up to the lowest loss before the stop, the same
  # trees as the longer fit's first ones.
  expect_identical(short$n_trees, which.min(totals[seq_len(stop[1])]))
  head <- native("C_model_head", veltrask:::model_pointer(long), short$n_trees)
  expect_identical(native("C_model_serialize", head), short$bytes)
  expect_identical(unname(short$loss), unname(long$loss[, seq_len(short$n_trees)]))
  expect_output(print(short), sprintf(
    "%d kept: lowest loss of %d rounds, stopped as the last 20 lowered it by less than 1 %% (`tolerance`) on the validation rows",
    short$n_trees, stop[1]), fixed = TRUE)
  # Stopped by patience with a tolerance set: the usual message.
  late <- fit(1e-9)
  expect_identical(late$stopping$stop[2], 0L)
  expect_identical(late$bytes, long$bytes)
  expect_output(print(late), "lowest loss 20 rounds before the stop", fixed = TRUE)
})

test_that("cross-validation stops by relative gain on the loss, not on the likelihood", {
  d <- gain_frame(600)
  cv <- function(...) {
    set.seed(8)
    veltrask_cv(d[c("x", "z")], d$y, folds = 3, n_rounds = 400, learning_rate = 0.2,
                patience = 20, ...)
  }
  loss0 <- cv(bandwidth = FALSE)
  loss1 <- cv(bandwidth = FALSE, tolerance = 0.01)
  # Fewer rounds scored, the same scores as far as they go, and the best of them kept.
  expect_lt(length(loss1$curve), length(loss0$curve))
  expect_identical(loss1$curve, loss0$curve[seq_along(loss1$curve)])
  expect_identical(loss1$n_trees, which.min(loss1$curve))
  expect_identical(length(loss1$curve), as.integer(replayed_stop(loss0$curve, 20, 0.01)))
  expect_output(print(loss1), sprintf(
    "stopped:      after %d rounds, as the last 20 lowered the lowest loss by less than 1 %% (`tolerance`)",
    length(loss1$curve)), fixed = TRUE)
  expect_output(print(loss0), sprintf("stopped:      after %d rounds, 20 without a better score",
                                      loss0$n_trees + 20L), fixed = TRUE)
  # The log-likelihood has no zero to measure a share from: patience alone.
  lik0 <- cv(score = "likelihood")
  expect_warning(lik1 <- cv(score = "likelihood", tolerance = 0.01),
                 "`tolerance` does not stop a search scored by the likelihood")
  expect_identical(lik1$n_trees, lik0$n_trees)
  expect_identical(lik1$bandwidth, lik0$bandwidth)
  # A fit from the cross-validation takes its tolerance.
  expect_identical(veltrask(d[c("x", "z")], d$y, cv = loss1)$settings$tolerance, 0.01)
})

test_that("a model's first trees predict as a fit of that many rounds", {
  set.seed(2)
  x <- matrix(runif(300), 100, 3)
  y <- x[, 2] + rnorm(100, sd = 0.1)
  train <- data_handle(x)
  none <- data_handle(NULL, integer(0), integer(0))
  fit <- function(rounds) {
    set.seed(4)
    native("C_pgb_fit", train, none, y, double(0), params_handle(n_rounds = rounds))$model_ptr
  }
  full <- fit(10)
  expect_identical(native("C_pgb_predict", native("C_model_head", full, 6), x),
                   native("C_pgb_predict", fit(6), x))
  expect_identical(native("C_model_info", native("C_model_head", full, 50))[3], 10L)
  expect_identical(native("C_model_info", native("C_model_head", full, 0))[3], 0L)
  expect_error(native("C_model_head", full, -1), "`n_trees`")
})
