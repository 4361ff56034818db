# predict(n_trees = k): the distribution of a fit's first k trees, for every
# type of prediction.

test_that("the first trees predict what a fit of that many rounds predicts", {
  d <- toy_frame(n = 300)
  set.seed(1)
  fit <- veltrask(y ~ x + f, data = d, n_rounds = 30, early_stopping = FALSE, min_node_size = 5)
  set.seed(1)
  short <- veltrask(y ~ x + f, data = d, n_rounds = 12, early_stopping = FALSE, min_node_size = 5)
  new <- d[1:40, ]
  expect_identical(predict(fit, new, n_trees = 12), predict(short, new))
  expect_identical(predict(fit, new, n_trees = 12, monotone = FALSE),
                   predict(short, new, monotone = FALSE))
  expect_identical(predict(fit, new, n_trees = 30), predict(fit, new))
  # No tree: the starting quantiles, the same for every row.
  none <- predict(fit, new, n_trees = 0)
  expect_identical(none, predict(veltrask(y ~ x + f, data = d, n_rounds = 0), new))
  expect_true(all(apply(none, 2, function(v) length(unique(v)) == 1)))

  # Every other type is a view of the same distribution (the fit's tails):
  # the CDF at a quantile is its level, draws and intervals follow it.
  q <- predict(fit, new, n_trees = 12, quantiles = c(0.05, 0.3, 0.97))
  for (j in seq_len(ncol(q))) {
    level <- c(0.05, 0.3, 0.97)[j]
    expect_equal(unname(predict(fit, new, type = "cdf", y = q[, j], paired = TRUE, n_trees = 12)),
                 rep(level, nrow(new)), tolerance = 1e-9)
  }
  interval <- predict(fit, new, type = "interval", level = 0.94, n_trees = 12)
  ends <- c((1 - 0.94) / 2, (1 + 0.94) / 2)
  expect_identical(unname(interval), unname(predict(fit, new, quantiles = ends, n_trees = 12)))
  density <- predict(fit, new[1:3, ], type = "density", y = seq(-20, 80, by = 0.05), n_trees = 12)
  expect_equal(unname(rowSums(density)) * 0.05, rep(1, 3), tolerance = 0.02)
  set.seed(3)
  u <- matrix(runif(40 * 2), 40, 2)
  set.seed(3)
  draws <- predict(fit, new, type = "sample", n_draws = 2, n_trees = 12)
  for (j in 1:2) {
    expect_equal(unname(predict(fit, new, type = "cdf", y = draws[, j], paired = TRUE,
                                n_trees = 12)), u[, j], tolerance = 1e-9)
  }
  # A different number of trees is a different distribution.
  expect_false(isTRUE(all.equal(predict(fit, new, type = "cdf", y = 30, n_trees = 5),
                                predict(fit, new, type = "cdf", y = 30))))

  expect_error(predict(fit, new, n_trees = 31), "`n_trees` must be at least 0 and at most 30")
  expect_error(predict(fit, new, n_trees = 2.5), "`n_trees` must be a whole number")
  expect_error(predict(fit, new, n_trees = -1), "`n_trees` must be at least 0")
})

test_that("a calibrated fit's first trees are predicted without the calibration only", {
  d <- toy_frame(n = 400)
  set.seed(2)
  fit <- veltrask(y ~ x + f, data = d[1:250, ], n_rounds = 20, early_stopping = FALSE,
                  min_node_size = 5)
  raw <- fit
  fit <- veltrask_calibrate(fit, d[251:400, ])
  new <- d[1:10, ]
  expect_error(predict(fit, new, n_trees = 5), "calibrated = FALSE", fixed = TRUE)
  expect_identical(predict(fit, new, type = "interval", n_trees = 5, calibrated = FALSE),
                   predict(raw, new, type = "interval", n_trees = 5))
  # All of the trees keep the calibration.
  expect_identical(predict(fit, new, n_trees = 20), predict(fit, new))
})
