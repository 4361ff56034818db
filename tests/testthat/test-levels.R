# Fitted levels of the caller's choice (`quantiles =`): the native routine
# that sets them, the model's use of them in every round, and the R interface
# from fit to prediction, cross-validation, calibration, saving and parsnip.

levels_params <- function(levels, ...) {
  native("C_pgb_params_levels", params_handle(...), levels)
}

fit_native_with <- function(params, x, y, seed = 3) {
  set.seed(seed)
  no_valid <- native("C_data_matrix", NULL, NULL, NULL)
  fit <- native("C_pgb_fit", data_handle(x), no_valid, y, NULL, params)
  c(fit[c("loss", "targets")], list(pred = native("C_pgb_predict", fit$model_ptr, x)))
}

as_float <- function(v) readBin(writeBin(v, raw(), size = 4), "double", size = 4, n = length(v))

test_that("given levels start at the training quantiles at those levels and score with them", {
  # y = 1 .. 101: the type-7 quantiles at 0.025, 0.5 and 0.975 are 3.5, 51
  # and 98.5; those are the predictions before any tree.
  x <- matrix(rep(0, 101), ncol = 1)
  y <- as.double(sample(101))
  levels <- c(0.025, 0.5, 0.975)
  start <- fit_native_with(levels_params(levels, n_rounds = 0), x, y)
  expect_identical(start$targets, as_float(levels))
  expect_identical(dim(start$loss), c(3L, 0L))
  expect_equal(start$pred[1, ], c(3.5, 51, 98.5), tolerance = 1e-6)

  # The training loss of each round is the mean pinball loss at the given
  # levels (summed in single precision, hence the tolerance).
  set.seed(4)
  x <- matrix(runif(300), ncol = 1)
  y <- x[, 1] * 5 + rexp(300)
  fit <- fit_native_with(levels_params(c(0.05, 0.3, 0.99), n_rounds = 4, max_depth = 2), x, y)
  tau <- fit$targets
  by_hand <- vapply(seq_along(tau), function(k) {
    d <- y - fit$pred[, k]
    mean(d * (tau[k] - (d < 0)))
  }, 0)
  expect_equal(fit$loss[, 4], by_hand, tolerance = 1e-5)
})

test_that("rounds steer every level toward its own quantile", {
  # Single-leaf trees on a uniform response: the gradient levels, the leaf
  # quantiles and the updates all use the given levels, so the predictions
  # settle near the response's quantiles there, not at k / (K + 1).
  set.seed(9)
  n <- 4000
  x <- matrix(0, n, 1)
  y <- runif(n)
  cases <- list(c(0.9), c(0.05, 0.6), c(0.01, 0.2, 0.97))
  for (levels in cases) {
    fit <- fit_native_with(levels_params(levels, n_rounds = 60, max_depth = 0, learning_rate = 0.3,
                                         sample_fraction = 1, max_bins = 0),
                           x, y)
    expect_equal(fit$pred[1, ], unname(quantile(y, levels)), tolerance = 0.02,
                 label = paste(levels, collapse = ", "))
  }
})

test_that("the grid k / (K + 1) given as levels fits what the plain parameters fit, bit for bit", {
  set.seed(6)
  x <- cbind(runif(400), rnorm(400))
  y <- sin(4 * x[, 1]) + x[, 2] + rnorm(400, sd = 0.2)
  args <- list(n_targets = 4, n_rounds = 8, max_depth = 3, sample_fraction = 0.7, max_bins = 16)
  plain <- fit_native_with(do.call(params_handle, args), x, y)
  grid <- fit_native_with(do.call(levels_params, c(list((1:4) / 5), args)), x, y)
  expect_identical(grid, plain)
  # Other levels move the numbers; the leaf budget set before them stays.
  other <- fit_native_with(do.call(levels_params, c(list(c(0.1, 0.3, 0.5, 0.95)), args)), x, y)
  expect_false(identical(other$pred, plain$pred))
  budget <- native("C_pgb_params_leaf_budget", do.call(params_handle, args), 5L)
  expect_identical(fit_native_with(native("C_pgb_params_levels", budget, (1:4) / 5), x, y),
                   fit_native_with(budget, x, y))
})

test_that("the levels routine refuses what the model cannot fit and leaves its source alone", {
  p <- params_handle(n_targets = 2)
  bad <- list(
    list(levels = c(0.5, 0.2), error = "strictly increasing"),
    list(levels = c(0.2, 0.2), error = "strictly increasing"),
    # Distinct doubles, one float.
    list(levels = c(0.3, 0.3 + 1e-12), error = "strictly increasing"),
    list(levels = c(0, 0.5), error = "between 0 and 1"),
    list(levels = c(0.5, 1 - 1e-10), error = "between 0 and 1"),
    list(levels = c(0.5, NA), error = "between 0 and 1"),
    list(levels = double(0), error = "between 1 and 1000"),
    list(levels = (1:1001) / 1002, error = "between 1 and 1000"),
    list(levels = 1L, error = "double vector")
  )
  for (case in bad) {
    expect_error(native("C_pgb_params_levels", p, case$levels), case$error,
                 label = paste(format(case$levels), collapse = ", "))
  }
  expect_error(native("C_pgb_params_levels", list(), 0.5), "params_ptr")
  x <- matrix(runif(50), ncol = 1)
  y <- runif(50)
  before <- fit_native_with(p, x, y)
  native("C_pgb_params_levels", p, c(0.1, 0.2))
  expect_identical(fit_native_with(p, x, y), before)
})

# The R interface.

uneven <- c(0.025, 0.5, 0.975)

test_that("uneven levels are fitted, named and predicted as the fit's own levels", {
  d <- toy_frame(n = 300)
  fit <- toy_fit(d, quantiles = uneven)
  expect_identical(fit$targets, as_float(uneven))
  expect_identical(fit$settings$n_quantiles, 3L)
  expect_identical(fit$settings$quantiles, uneven)
  expect_identical(rownames(fit$loss), c("2.5%", "50%", "97.5%"))
  q <- predict(fit, d)
  expect_identical(colnames(q), c("2.5%", "50%", "97.5%"))
  # Asking for fitted levels returns those columns; the 95% interval is the
  # outer two.
  expect_equal(unname(predict(fit, d, quantiles = c(0.975, 0.025))), unname(q[, c(3, 1)]))
  expect_equal(unname(predict(fit, d, type = "interval", level = 0.95)), unname(q[, c(1, 3)]))
  expect_output(print(fit), "levels: +2.5% 50% 97.5%")
  expect_output(print(summary(fit)), "quantiles = c(0.025, 0.5, 0.975)", fixed = TRUE)
  expect_identical(names(attr(veltrask_trees(fit), "base")), colnames(q))
  # The permutation importance scores the same levels: its base loss is the
  # pinball loss at them.
  imp <- veltrask_importance(fit, d, d$y)
  expect_true(all(is.finite(imp$permutation)))
  expect_gt(imp$permutation[imp$feature == "x"], 0)
})

test_that("quantiles in any order fit the sorted levels, in ascending columns", {
  d <- toy_frame(n = 300)
  sorted <- toy_fit(d, quantiles = uneven)
  shuffled <- toy_fit(d, quantiles = rev(uneven))
  expect_identical(shuffled$bytes, sorted$bytes)
  expect_identical(shuffled$settings$quantiles, uneven)
  expect_identical(colnames(predict(shuffled, d[1:3, ])), c("2.5%", "50%", "97.5%"))
  set.seed(2)
  cv <- veltrask_cv(y ~ x + f, data = d, folds = 2, n_rounds = 3, quantiles = c(0.9, 0.1, 0.5),
                    bandwidth = FALSE)
  expect_identical(cv$settings$quantiles, c(0.1, 0.5, 0.9))
})

test_that("quantiles equal to the grid k / (K + 1) fit exactly what n_quantiles = K fits", {
  d <- toy_frame()
  for (k in c(1, 3, 9)) {
    grid <- toy_fit(d, quantiles = (1:k) / (k + 1))
    plain <- toy_fit(d, n_quantiles = k)
    expect_identical(grid$bytes, plain$bytes)
    expect_identical(grid$settings, plain$settings)
    expect_identical(grid$loss, plain$loss)
  }
})

test_that("bad quantiles are refused by name, in veltrask() and veltrask_cv()", {
  d <- toy_frame(n = 60)
  cases <- list(
    list(q = c(0.5, 0.1, 0.5), error = "`quantiles` must not repeat a level: 0.5 and 0.5 are the same level"),
    list(q = c(0.3 + 1e-12, 0.3), error = "are the same level in single precision"),
    list(q = c(0, 0.5), error = "`quantiles` must be strictly between 0 and 1"),
    list(q = c(0.5, 1), error = "`quantiles` must be strictly between 0 and 1"),
    list(q = c(-0.1, 0.5), error = "`quantiles` must be strictly between 0 and 1"),
    list(q = 1 - 1e-10, error = "`quantiles` must be strictly between 0 and 1"),
    list(q = c(0.1, NA), error = "`quantiles` must not contain missing values"),
    list(q = (1:1001) / 1002, error = "`quantiles` must hold at most 1000 levels"),
    list(q = "0.5", error = "`quantiles` must be NULL or a numeric vector"),
    list(q = numeric(0), error = "`quantiles` must be NULL or a numeric vector")
  )
  for (case in cases) {
    label <- paste(format(utils::head(case$q, 3)), collapse = ", ")
    expect_error(veltrask(d[c("x", "f")], d$y, quantiles = case$q), case$error, fixed = TRUE,
                 label = label)
    expect_error(veltrask_cv(d[c("x", "f")], d$y, quantiles = case$q), case$error, fixed = TRUE,
                 label = label)
  }
  # n_quantiles given with them must be their number.
  expect_error(veltrask(d[c("x", "f")], d$y, quantiles = c(0.1, 0.9), n_quantiles = 3),
               "`quantiles` holds 2 levels but `n_quantiles` is 3")
  expect_error(veltrask_cv(d[c("x", "f")], d$y, quantiles = 0.9, n_quantiles = 9),
               "`quantiles` holds 1 level but `n_quantiles` is 9")
  expect_identical(toy_fit(d, quantiles = c(0.1, 0.9), n_quantiles = 2)$targets, as_float(c(0.1, 0.9)))
})

test_that("cross-validation scores the given levels in both modes and hands them to the fit", {
  d <- toy_frame(n = 200)
  for (score in c("loss", "likelihood")) {
    set.seed(8)
    cv <- veltrask_cv(y ~ x + f, data = d, folds = 3, score = score, quantiles = uneven,
                      n_rounds = 30, min_node_size = 5)
    expect_identical(cv$settings$quantiles, uneven)
    expect_gt(cv$n_trees, 0)
    expect_true(is.finite(cv$bandwidth) && cv$bandwidth > 0)
    # Other levels score other rounds: the levels reach the fold models.
    set.seed(8)
    even <- veltrask_cv(y ~ x + f, data = d, folds = 3, score = score, n_quantiles = 3,
                        n_rounds = 30, min_node_size = 5)
    expect_false(identical(cv$curve, even$curve), label = score)

    fit <- veltrask(y ~ x + f, data = d, cv = cv, min_node_size = 5)
    expect_identical(fit$targets, as_float(uneven))
    expect_identical(fit$n_trees, cv$n_trees)
    dens <- predict(fit, d[1:3, ], type = "density", y = c(10, 20))
    expect_true(all(is.finite(dens) & dens >= 0))
  }
  # Either form of the levels given to the fit replaces the search's levels.
  expect_identical(veltrask(y ~ x + f, data = d, cv = cv, n_quantiles = 4)$targets, float_levels(4))
  expect_identical(veltrask(y ~ x + f, data = d, cv = even, quantiles = c(0.2, 0.9))$targets,
                   as_float(c(0.2, 0.9)))
  expect_output(print(summary(cv)), "quantiles = c(0.025, 0.5, 0.975)", fixed = TRUE)
})

test_that("calibration on uneven levels corrects each level to its share of calibration rows", {
  set.seed(12)
  d <- toy_frame(n = 600)
  fit <- toy_fit(d[1:300, ], quantiles = c(0.05, 0.2, 0.9))
  cal <- d[301:600, ]
  calibrated <- veltrask_calibrate(fit, cal)
  expect_identical(names(calibrated$calibration$levels), c("5%", "20%", "90%"))
  q <- predict(calibrated, cal)
  expect_true(all(abs(colMeans(cal$y <= q) - c(0.05, 0.2, 0.9)) <= 2 / nrow(cal)))
  expect_false(identical(q, predict(calibrated, cal, calibrated = FALSE)))
})

test_that("a saved fit keeps its levels and predicts the same after restoring", {
  d <- toy_frame()
  fit <- toy_fit(d, quantiles = uneven)
  restored <- unserialize(serialize(fit, NULL))
  expect_identical(predict(restored, d), predict(fit, d))
  expect_identical(restored$targets, fit$targets)
  expect_identical(predict(restored, d, type = "interval", level = 0.95),
                   predict(fit, d, type = "interval", level = 0.95))
})

test_that("the reliability plot's default intervals follow the fitted levels below 50%", {
  d <- toy_frame(n = 200)
  pdf(NULL)
  on.exit(grDevices::dev.off())
  cases <- list(
    list(levels = c(0.05, 0.25, 0.5, 0.75, 0.9), intervals = c(0.5, 0.9)),
    list(levels = c(0.025, 0.1, 0.5, 0.9, 0.975), intervals = c(0.8, 0.95)),
    list(levels = c(0.6, 0.9), intervals = c(0.5, 0.8, 0.9, 0.95))
  )
  for (case in cases) {
    fit <- toy_fit(d[1:120, ], quantiles = case$levels)
    shown <- veltrask_plot_reliability(fit, d[121:200, ], d$y[121:200])
    expect_equal(shown$level, case$intervals, tolerance = 1e-6)
    expect_true(all(is.finite(shown$coverage)))
    expect_silent(veltrask_plot_fan(fit, d[121:200, ], along = "x"))
  }
})
