# The leaf budget: how many of a tree's sampled rows its leaf quantiles use.

budget_params <- function(budget, ...) {
  native("C_pgb_params_leaf_budget", params_handle(...), budget)
}

budget_data <- function(n) {
  set.seed(11)
  x <- cbind(runif(n, 0, 6), rnorm(n))
  list(x = x, y = sin(x[, 1]) + x[, 2] / 2 + rnorm(n, sd = 0.3))
}

fit_with <- function(params, d, seed = 3) {
  if (!is.null(seed)) set.seed(seed)
  no_valid <- native("C_data_matrix", NULL, NULL, NULL)
  fit <- native("C_pgb_fit", data_handle(d$x), no_valid, d$y, NULL, params)
  list(loss = fit$loss, pred = native("C_pgb_predict", fit$model_ptr, d$x))
}

test_that("a budget equal to max_bins reproduces the fit of the plain parameters", {
  d <- budget_data(n = 300)
  args <- list(n_rounds = 12, max_depth = 3, sample_fraction = 0.7, max_bins = 16)
  plain <- fit_with(do.call(params_handle, args), d)
  expect_identical(fit_with(do.call(budget_params, c(list(16L), args)), d), plain)
  # A different budget moves the numbers, while the bins stay the same.
  expect_false(identical(fit_with(do.call(budget_params, c(list(0L), args)), d), plain))
})

test_that("a budget of all rows uses every sampled row without drawing any", {
  # A budget of at least the sample size takes every row of every leaf and
  # makes no draws; 0 and below ask for exactly that. A budget of 5 rows
  # draws rows for the leaves, which moves R's generator further.
  d <- budget_data(n = 200)
  run <- function(budget) {
    set.seed(5)
    fit <- fit_with(budget_params(budget, n_rounds = 4, max_depth = 2), d, seed = NULL)
    c(fit, after = runif(1))
  }
  all_rows <- run(200L)
  expect_identical(run(0L), all_rows)
  expect_identical(run(-1L), all_rows)
  expect_identical(run(10^6), all_rows)
  expect_false(identical(run(5L)$after, all_rows$after))
})

test_that("the budget routine checks its arguments and leaves the original record alone", {
  p <- params_handle(max_bins = 16)
  expect_error(native("C_pgb_params_leaf_budget", p, NA), "`leaf_budget`")
  expect_error(native("C_pgb_params_leaf_budget", list(), 4L), "params_ptr")
  d <- budget_data(n = 300)
  before <- fit_with(p, d)
  native("C_pgb_params_leaf_budget", p, 0L)
  expect_identical(fit_with(p, d), before)
})
