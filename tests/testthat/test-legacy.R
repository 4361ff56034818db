# Fits saved by veltrask 0.1.0 (tools/make_legacy_fits.R) must keep loading and
# predicting the numbers they gave then.
test_that("fits saved by version 0.1.0 load and predict the same numbers", {
  old <- readRDS(test_path("fixtures", "legacy-fits.rds"))
  expect_identical(predict(old$formula_fit, old$formula_newdata), old$formula_quantiles)
  expect_identical(predict(old$formula_fit, old$formula_newdata, monotone = FALSE),
                   old$formula_raw)
  # Densities smoothed by the fit's bandwidth (asked for explicitly) hold the
  # smoothed tails beyond the end quantiles: they are the saved ones weighted
  # by the span of the levels, plus those tails.
  dens <- predict(old$formula_fit, old$formula_newdata, type = "density", y = old$formula_grid,
                  bandwidth = old$formula_fit$bandwidth)
  q <- old$formula_quantiles
  levels <- old$formula_fit$targets
  grid <- matrix(old$formula_grid, nrow(q), length(old$formula_grid), byrow = TRUE)
  tails <- veltrask:::tail_density(unname(q), levels, grid, old$formula_fit$bandwidth)
  expect_equal(unname(dens), (levels[length(levels)] - levels[1]) * unname(old$formula_density) +
                 tails, tolerance = 1e-12)
  expect_identical(predict(old$frame_fit, old$frame_newdata), old$frame_quantiles)
  # Without a stored tail index their distribution has exponential tails.
  expect_null(old$formula_fit$tail_index)
  interval <- predict(old$formula_fit, old$formula_newdata, type = "interval", level = 0.98)
  upper <- q[, ncol(q)] + (1 - levels[length(levels)]) *
    (q[, ncol(q)] - q[, ncol(q) - 1]) / diff(levels)[length(levels) - 1] * log(0.1 / 0.01)
  expect_equal(unname(interval[, 2]), unname(upper), tolerance = 1e-6)
})

# Fits saved before fits calibrated themselves (tools/make_calibrated_fits.R):
# a default fit without a calibration, and one calibrated by the map of the
# levels through PIT values, keep every number they gave.
test_that("fits saved before self-calibration predict exactly as they did", {
  old <- readRDS(test_path("fixtures", "calibrated-fits.rds"))
  new <- old$newdata
  grid <- old$grid
  for (name in c("plain", "calibrated")) {
    fit <- old[[name]]
    was <- old[[paste0(name, "_views")]]
    expect_identical(predict(fit, new), was$quantiles, label = name)
    expect_identical(predict(fit, new, quantiles = c(0.01, 0.05, 0.33, 0.5, 0.95, 0.99)), was$levels,
                     label = name)
    expect_identical(predict(fit, new, type = "interval", level = 0.9), was$interval, label = name)
    expect_identical(predict(fit, new, type = "cdf", y = grid), was$cdf, label = name)
    expect_identical(predict(fit, new, type = "density", y = grid), was$density, label = name)
    set.seed(3)
    expect_identical(predict(fit, new, type = "sample", n_draws = 4), was$draws, label = name)
  }
  expect_null(old$plain$calibration)
  expect_output(print(old$calibrated), "calibrated: conformal, on 100 held-out rows")
  expect_error(veltrask_crps(old$calibrated, rep(0, 12), newdata = new), "made by an earlier version")
})
