# Leaf budget and early stopping as the user sets them.

stop_frame <- function(n = 1500, seed = 9) {
  set.seed(seed)
  d <- data.frame(x = runif(n), g = factor(sample(letters[1:4], n, replace = TRUE)))
  d$y <- sin(6 * d$x) + (d$g == "b") + rnorm(n, sd = 0.3)
  d
}

test_that("leaf_budget is checked and kept in the settings", {
  d <- toy_frame()
  expect_identical(toy_fit(d, leaf_budget = Inf)$settings$leaf_budget, Inf)
  expect_identical(toy_fit(d, leaf_budget = NULL)$settings$leaf_budget, Inf)
  expect_identical(toy_fit(d, leaf_budget = 300)$settings$leaf_budget, 300L)
  for (bad in list(0, -2, 2.5, NA, "a", c(1, 2), -Inf)) {
    expect_error(toy_fit(d, leaf_budget = bad), "`leaf_budget`")
  }
})

test_that("early stopping on held-out rows repeats under set.seed and keeps the best round", {
  d <- stop_frame()
  fit <- function(seed) {
    set.seed(seed)
    veltrask(y ~ x + g, data = d, n_rounds = 400, learning_rate = 0.3, patience = 5,
             early_stopping = "holdout")
  }
  a <- fit(1)
  expect_identical(a$stopping$method, "holdout")
  expect_identical(a$stopping$n_holdout, 150L)
  expect_identical(a$n_obs, 1500L)
  # Stopped early at the lowest held-out loss, then grown again on all rows:
  # the final model's loss history is on the training rows.
  held <- a$stopping$holdout_loss
  expect_lt(ncol(held), 400)
  expect_identical(unname(which.min(colSums(held))), a$n_trees)
  expect_identical(ncol(a$loss), a$n_trees)
  expect_identical(a$n_valid, 0L)
  b <- fit(1)
  expect_identical(b$loss, a$loss)
  expect_identical(predict(b, d[1:20, ]), predict(a, d[1:20, ]))
  # Another seed holds out other rows.
  expect_false(identical(fit(2)$loss, a$loss))
  expect_output(print(a), sprintf(
    "%d kept: lowest loss 5 rounds before the stop on 150 held-out training rows (10 %%), then grown again on all rows",
    a$n_trees), fixed = TRUE)
})

test_that("below 20 000 rows the default chooses its trees by a 5-fold cross-validation drawn first, then grows them on all rows", {
  d <- stop_frame()
  args <- list(y ~ x + g, data = d, n_rounds = 400, learning_rate = 0.3, patience = 5)
  set.seed(1)
  a <- do.call(veltrask, c(args, threads = 1))
  # The folds are the first draw, as veltrask_cv() draws them; the fit is the
  # one given that cross-validation, calibrated on its out-of-fold rows.
  set.seed(1)
  expect_identical(a$cv$folds, sample(rep_len(1:5, nrow(d))))
  set.seed(1)
  cv <- do.call(veltrask_cv, c(args, folds = 5, bandwidth = FALSE))
  b <- veltrask(y ~ x + g, data = d, cv = cv)
  expect_identical(a$stopping$method, "folds")
  expect_identical(a$n_trees, cv$n_trees)
  expect_identical(a$n_trees, which.min(cv$curve))
  expect_identical(a$bytes, b$bytes)
  expect_identical(a$calibration[c("source", "n", "levels", "shift", "coverage")],
                   b$calibration[c("source", "n", "levels", "shift", "coverage")])
  expect_identical(a$stopping$cap, 400L)
  expect_identical(ncol(a$loss), a$n_trees)
  set.seed(1)
  again <- do.call(veltrask, c(args, threads = 2))
  expect_identical(again$bytes, a$bytes)
  expect_identical(again$calibration, a$calibration)
  expect_output(print(a), sprintf(
    "%d kept: lowest out-of-fold loss of a 5-fold cross-validation (after %d rounds, 5 without a better score), then grown again on all rows",
    a$n_trees, length(cv$curve)), fixed = TRUE)
  expect_output(print(summary(a)), "Cross-validated (loss, 5 folds)", fixed = TRUE)
  # Given a cross-validation and a cap as well, the fit cross-validates
  # itself under the cap and keeps the one it was given.
  set.seed(2)
  capped <- veltrask(y ~ x + g, data = d, cv = cv, n_rounds = 50)
  expect_identical(capped$stopping$method, "folds")
  expect_identical(capped$cv$folds, cv$folds)
  expect_lte(capped$n_trees, 50L)
})

test_that("early_stopping = FALSE, small data and validation data decide the rounds as stated", {
  d <- stop_frame()
  cases <- list(
    list(args = list(data = d, n_rounds = 40, early_stopping = FALSE), method = "fixed",
         trees = 40, n_valid = 0L),
    list(args = list(data = d[1:300, ], n_rounds = 40), method = "fixed", trees = 40, n_valid = 0L),
    # Too few rows to hold any out: the default number of rounds, fixed.
    list(args = list(data = d[1:399, ]), method = "fixed", trees = 100, n_valid = 0L),
    list(args = list(data = d[1:1000, ], valid = d[1001:1500, ], n_rounds = 40,
                     early_stopping = FALSE), method = "valid", trees = NA, n_valid = 500L),
    list(args = list(data = d, n_rounds = 40, early_stopping = 0.25), method = "holdout",
         trees = NA, n_valid = 0L),
    # Below 20 000 rows the default cross-validates; "cv" does at any size.
    list(args = list(data = d, n_rounds = 40), method = "folds", trees = NA, n_valid = 0L),
    list(args = list(data = d, n_rounds = 40, early_stopping = "holdout"), method = "holdout",
         trees = NA, n_valid = 0L),
    list(args = list(data = d, n_rounds = 40, early_stopping = "cv"), method = "folds",
         trees = NA, n_valid = 0L),
    list(args = list(data = d[1:399, ], early_stopping = "cv"), method = "fixed", trees = 100,
         n_valid = 0L)
  )
  for (case in cases) {
    set.seed(4)
    fit <- do.call(veltrask, c(list(y ~ x + g), case$args))
    expect_identical(fit$stopping$method, case$method)
    expect_identical(fit$n_valid, case$n_valid)
    if (!is.na(case$trees)) expect_identical(fit$n_trees, as.integer(case$trees))
  }
  # Fixed rounds grow exactly n_rounds trees, as before early stopping existed.
  set.seed(4)
  fixed <- veltrask(y ~ x + g, data = d, n_rounds = 40, early_stopping = FALSE)
  expect_output(print(fixed), "40 kept: n_rounds = 40, without early stopping", fixed = TRUE)
  for (bad in list(NA, 0, 0.6, "yes", "folds", c(TRUE, FALSE))) {
    expect_error(veltrask(y ~ x + g, data = d, early_stopping = bad), "`early_stopping`")
  }
})

test_that("print and summary name the rows the final loss was measured on alike", {
  d <- stop_frame(20000)
  set.seed(6)
  # From 20 000 rows the trees are not grown again: the loss stays the held-out one.
  held <- veltrask(y ~ x + g, data = d, n_rounds = 20, max_depth = 2)
  cases <- list(
    list(fit = held, rows = "held-out"),
    list(fit = veltrask(y ~ x + g, data = d[1:1500, ], n_rounds = 20), rows = "training"),
    list(fit = veltrask(y ~ x + g, data = d[1:1000, ], valid = d[1001:1500, ], n_rounds = 20),
         rows = "validation"))
  for (case in cases) {
    expect_output(print(case$fit), sprintf("(summed over levels, %s rows)", case$rows), fixed = TRUE)
    expect_output(print(summary(case$fit)),
                  sprintf("Final mean pinball loss by level (%s rows)", case$rows), fixed = TRUE)
  }
})

test_that("early stopping keeps no tree when none beats the starting quantiles on the held-out rows", {
  # Pure noise and deep trees at the full rate: every tree fits noise, so the
  # held-out loss is lowest with no tree at all.
  set.seed(3)
  n <- 600
  d <- data.frame(a = rnorm(n), b = rnorm(n), y = rnorm(n))
  noisy <- list(learning_rate = 1, max_depth = 8, min_node_size = 1, n_rounds = 50)
  cases <- list(
    folds = list(data = d, how = "out-of-fold"),
    holdout = list(data = d, early_stopping = "holdout", how = "held-out"),
    valid = list(data = d[1:400, ], valid = d[401:600, ], how = "validation")
  )
  for (what in names(cases)) {
    case <- cases[[what]]
    set.seed(5)
    fit <- do.call(veltrask, c(list(y ~ a + b), case[names(case) != "how"], noisy))
    expect_identical(fit$n_trees, 0L, info = what)
    expect_identical(dim(fit$loss), c(9L, 0L), info = what)
    gain <- fit$stopping$no_gain
    expect_gt(gain[["best"]], gain[["start"]])
    expect_output(print(fit), sprintf(
      "0 kept: no tree lowered the %s loss below that of the starting quantiles alone", case$how),
      fixed = TRUE, info = what)
    # The starting quantiles of the training rows, as a fit of no rounds gives them.
    none <- veltrask(y ~ a + b, data = case$data, n_rounds = 0, early_stopping = FALSE)
    expect_identical(predict(fit, d[1:10, ], calibrated = FALSE), predict(none, d[1:10, ]), info = what)
  }
  # A rate that helps keeps its trees.
  set.seed(5)
  useful <- veltrask(y ~ a + b, data = transform(d, y = 3 * a + y), n_rounds = 50)
  expect_gt(useful$n_trees, 0)
  expect_null(useful$stopping$no_gain)
})

test_that("a view of some rows reads them as x[rows, ] holds them", {
  set.seed(2)
  x <- matrix(c(NA, NaN, -0, Inf, rnorm(26)), 10, 3)
  fit <- veltrask(matrix(rnorm(60), 20, 3), rnorm(20), n_rounds = 5, min_node_size = 2,
                  early_stopping = FALSE)
  ptr <- veltrask:::model_pointer(fit)
  data <- .Call(veltrask:::C_data_matrix, x, integer(3), integer(3))
  for (rows in list(integer(0), 3L, c(10L, 1L, 1L), seq_len(10), c(2, 5))) {
    view <- veltrask:::data_rows(data, rows)
    expect_identical(.Call(veltrask:::C_pgb_predict_rows, ptr, view, FALSE, NULL),
                     .Call(veltrask:::C_pgb_predict_quantiles, ptr, x[rows, , drop = FALSE], FALSE,
                           NULL), info = deparse(rows))
    # A view of a view takes rows of its rows.
    inner <- veltrask:::data_rows(view, rev(seq_along(rows)))
    expect_identical(.Call(veltrask:::C_pgb_predict_rows, ptr, inner, FALSE, NULL),
                     .Call(veltrask:::C_pgb_predict_quantiles, ptr, x[rev(rows), , drop = FALSE],
                           FALSE, NULL), info = deparse(rows))
  }
  for (bad in list(0L, 11L, NA_integer_)) {
    expect_error(veltrask:::data_rows(data, bad), "must hold row numbers of the data \\(1 .. 10\\)")
  }
})
