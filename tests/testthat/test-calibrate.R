# Conformal calibration of the levels. The coverage guarantee is checked by
# simulation on a model too narrow by half for its standard normal responses.
deciles <- (1:9) / 10
narrow_rows <- function(n) matrix(0.5 * qnorm(deciles), n, 9, byrow = TRUE,
                                  dimnames = list(NULL, level_names(9)))
narrow_pit <- function(y) {
  distribution_view(narrow_rows(length(y)), deciles, c(0, 0), y, "cdf", per_row = TRUE)[, 1]
}
calibrated_fake <- function(n_cal) {
  list(targets = deciles, calibration = make_level_calibration(narrow_pit(rnorm(n_cal)), deciles))
}

test_that("calibrated intervals cover their level on exchangeable data, inside and beyond the fitted levels", {
  set.seed(42)
  reps <- 300
  n_cal <- 49
  # With 49 calibration rows the interval ends of these levels sit on PIT
  # order statistics: coverage exactly (46 - 4) / 50, (41 - 9) / 50 and
  # (49 - 1) / 50, a little above the level (the price of nesting).
  levels <- c(0.8, 0.6, 0.92)
  exact <- c(0.84, 0.64, 0.96)
  coverage <- matrix(NA_real_, reps, length(levels))
  for (r in seq_len(reps)) {
    fit <- calibrated_fake(n_cal)
    y <- rnorm(200)
    for (j in seq_along(levels)) {
      interval <- predict_distribution(fit, narrow_rows(200), "interval", level = levels[j])
      coverage[r, j] <- veltrask_coverage(interval, y)[["coverage"]]
    }
  }
  se <- apply(coverage, 2, sd) / sqrt(reps)
  expect_true(all(abs(colMeans(coverage) - exact) < 4 * se))
  # The uncalibrated intervals are far too narrow.
  raw <- predict_distribution(list(targets = deciles), narrow_rows(1), "interval", level = 0.8)
  expect_lt(2 * pnorm(raw[1, 2]) - 1, 0.5)
})

test_that("calibrated intervals are nested and every view describes the calibrated distribution", {
  set.seed(7)
  for (n_cal in c(30, 300)) {
    fit <- calibrated_fake(n_cal)
    pred <- narrow_rows(3) + c(0, 1, -2)
    levels <- seq(0.5, 0.9, by = 0.01)
    widths <- vapply(levels, function(l) {
      iv <- predict_distribution(fit, pred, "interval", level = l)
      iv[, 2] - iv[, 1]
    }, numeric(3))
    expect_true(all(diff(t(widths)) >= 0), info = n_cal)
    # The distribution function at a calibrated quantile gives its level.
    p <- c(0.1, 0.37, 0.5, 0.9)
    q <- predict_distribution(fit, pred, "quantile", quantiles = p)
    for (i in 1:3) {
      at <- predict_distribution(fit, pred[i, , drop = FALSE], "cdf", y = q[i, ])
      expect_equal(at[1, ], p, tolerance = 1e-9, info = n_cal)
    }
    # The density integrates the distribution function.
    # Pieces between the kinks: the fitted quantiles and the quantiles at
    # the calibration's PIT values.
    f <- function(y) predict_distribution(fit, pred[1, , drop = FALSE], "density", y = y)[1, ]
    kinks <- c(pred[1, ], distribution_view(pred[1, , drop = FALSE], deciles, c(0, 0),
                                            fit$calibration$pit, "quantile")[1, ])
    ends <- sort(unique(c(-1, 1, kinks[kinks > -1 & kinks < 1])))
    pieces <- vapply(seq_len(length(ends) - 1), function(j) {
      integrate(f, ends[j], ends[j + 1], rel.tol = 1e-11, abs.tol = 0)$value
    }, 0)
    cdf <- predict_distribution(fit, pred[1, , drop = FALSE], "cdf", y = c(-1, 1))
    expect_equal(sum(pieces), cdf[1, 2] - cdf[1, 1], tolerance = 1e-8)
  }
})

test_that("each fitted level's share of calibration rows at or below it matches the level", {
  set.seed(3)
  n <- 200
  pred <- narrow_rows(n) + rnorm(n)
  y <- rnorm(n, sd = 2)
  pit <- distribution_view(pred, deciles, c(0, 0), y, "cdf", per_row = TRUE)[, 1]
  fit <- list(targets = deciles, calibration = make_level_calibration(pit, deciles))
  adjusted <- predict_distribution(fit, pred, "quantile")
  expect_true(all(diff(t(adjusted)) >= 0))
  expect_true(all(abs(colMeans(y <= adjusted) - deciles) <= 2 / n))
  # Turned off, the fit predicts as if uncalibrated.
  expect_identical(predict_distribution(fit, pred, "quantile", calibrated = FALSE),
                   isotonic_rows(pred))
})

test_that("corrections that would cross only widen: lower levels go down, upper levels up", {
  q <- rbind(c(1, 0.5, 3, 2.5), c(0, 1, 2, 3))
  p <- c(0.1, 0.3, 0.7, 0.9)
  expect_identical(widen_quantiles(q, p), rbind(c(0.5, 0.5, 3, 3), c(0, 1, 2, 3)))
  # Crossing over the middle: the lower end drops to the upper value and the
  # upper end rises to the lower one.
  expect_identical(widen_quantiles(rbind(c(2, 1)), c(0.4, 0.6)), rbind(c(1, 2)))
  # Unsorted levels are widened in level order and returned in theirs.
  expect_identical(widen_quantiles(rbind(c(3, 1, 0.5, 2.5)), c(0.7, 0.1, 0.3, 0.9)),
                   rbind(c(3, 0.5, 0.5, 3)))
})

test_that("too few calibration rows give infinite bounds, with a warning; the distribution stays whole", {
  set.seed(1)
  expect_warning(cal <- make_level_calibration(narrow_pit(rnorm(5)), deciles),
                 "5 calibration rows are too few for levels 0.1, 0.9.*at least 9 rows")
  fit <- list(targets = deciles, calibration = cal)
  expect_warning(q <- predict_distribution(fit, narrow_rows(2), "quantile"), "too few")
  expect_identical(q[, 1], c(-Inf, -Inf))
  expect_identical(q[, 9], c(Inf, Inf))
  expect_true(all(is.finite(q[, 2:8])))
  # A level whose count of rows would overflow an integer still gets a message.
  expect_warning(predict_distribution(fit, narrow_rows(1), "quantile", quantiles = 1e-10),
                 "at least 9999999999 rows")
  # One within a few hundred orders of magnitude of 0 needs more than any table has.
  expect_warning(predict_distribution(fit, narrow_rows(1), "quantile", quantiles = 1e-310),
                 "finite levels need more rows than any table holds")
  cdf <- predict_distribution(fit, narrow_rows(2), "cdf", y = c(-2, 0, 2))
  expect_true(all(cdf > 0 & cdf < 1))
})

test_that("calibration rows beyond the reach of the tails (PIT values of exactly 0 or 1) leave every view finite", {
  set.seed(3)
  # Far enough out that the distribution function rounds to 0 or 1 in double
  # precision: a fit whose quantiles are far too narrow for a few rows.
  pit <- c(narrow_pit(rnorm(100)), narrow_pit(c(-1e4, -1e4, 1e4, 1e4, 1e4)))
  expect_identical(sum(pit == 0) + sum(pit == 1), 5L)
  fit <- list(targets = deciles, calibration = make_level_calibration(pit, deciles))
  rows <- narrow_rows(3)
  # 105 rows guarantee the levels 1/106 to 105/106: finite, and no warning.
  p <- c(0.01, 0.02, 0.5, 0.98, 0.99)
  expect_no_warning(q <- predict_distribution(fit, rows, "quantile", quantiles = p))
  expect_true(all(is.finite(q)))
  expect_true(all(apply(q, 1, diff) >= 0))
  # Those rows count as lying at the furthest level, as tied PIT values do: a
  # point mass there, so F(Q(p)) >= p, and = p elsewhere.
  cdf <- sapply(seq_along(p), function(j) predict_distribution(fit, rows, "cdf", y = q[, j], paired = TRUE))
  expect_true(all(cdf >= matrix(p, 3, 5, byrow = TRUE) - 1e-12))
  expect_equal(cdf[, 3], rep(0.5, 3), tolerance = 1e-12)
  # Far beyond every fitted quantile the distribution function is 0 or 1 and
  # the density finite.
  far <- c(-1e300, -1e5, 1e5, 1e300)
  expect_identical(unname(predict_distribution(fit, rows, "cdf", y = far)[1, ]), c(0, 0, 1, 1))
  dens <- predict_distribution(fit, rows, "density", y = far)
  expect_true(all(is.finite(dens) & dens >= 0))
  draws <- predict_distribution(fit, rows, "sample", n_draws = 20000)
  expect_true(all(is.finite(draws)))
  # A real fit calibrates without a warning (nothing is wrong with the call)
  # and its print counts the rows that lie out there.
  d <- toy_frame(200)
  d$y[121:123] <- c(-1e9, 1e9, 1e9)
  expect_no_warning(calibrated <- veltrask_calibrate(toy_fit(d[1:120, ]), d[121:200, ]))
  expect_match(paste(capture.output(print(calibrated)), collapse = "\n"),
               "3 of them beyond the reach of the fit's tails", fixed = TRUE)
})

test_that("a calibration made before levels were calibrated keeps its quantiles", {
  set.seed(5)
  pred <- narrow_rows(4) + c(0, 1, 2, 3)
  shift <- stats::setNames(seq(-0.4, 0.4, length.out = 9), level_names(9))
  old <- structure(list(n = 50L, y = rnorm(50), pred = narrow_rows(50), shift = shift),
                   class = "veltrask_calibration")
  fit <- list(targets = deciles, calibration = old)
  expected <- widen_quantiles(sweep(pred, 2, shift, "+"), deciles)
  expect_identical(predict_distribution(fit, pred, "quantile"), expected)
  # Its distribution is the one of those quantiles.
  cdf <- predict_distribution(fit, pred, "cdf", y = expected[, 5], paired = TRUE)
  expect_equal(unname(cdf), rep(0.5, 4), tolerance = 1e-12)
  expect_output(print(old), "shifts by level")
})

test_that("a fit calibrated on held-out rows keeps it, says so, and keeps it when saved", {
  d <- toy_frame(200)
  fit <- toy_fit(d[1:120, ])
  cal <- veltrask_calibrate(fit, d[121:200, ])
  expect_identical(cal$calibration$n, 80L)
  expect_identical(veltrask_calibrate(fit, d[121:200, ], y = d$y[121:200])$calibration,
                   cal$calibration)
  expect_output(print(cal), "calibrated: conformal, on 80 held-out rows")
  expect_output(print(summary(cal)), "Calibrated: conformal, on 80 held-out rows")
  expect_identical(predict(cal, d[1:5, ], calibrated = FALSE), predict(fit, d[1:5, ]))
  expect_false(identical(predict(cal, d[1:5, ]), predict(fit, d[1:5, ])))
  path <- tempfile(fileext = ".rds")
  saveRDS(cal, path)
  restored <- readRDS(path)
  expect_identical(predict(restored, d[1:5, ], type = "interval", level = 0.8),
                   predict(cal, d[1:5, ], type = "interval", level = 0.8))
  expect_message(veltrask_calibrate(cal, d[121:200, ]), "replacing")

  x <- data.matrix(d[, c("x")])
  colnames(x) <- "x"
  matrix_fit <- veltrask(x[1:120, , drop = FALSE], d$y[1:120], n_rounds = 5, min_node_size = 5)
  expect_error(veltrask_calibrate(matrix_fit, x[121:200, , drop = FALSE]), "`y` \\(the observed")
  expect_error(veltrask_calibrate(fit, d[121:200, "x", drop = FALSE]), "holding the response `y`")
  expect_error(veltrask_calibrate(fit, d[121:200, ], y = 1:3), "80 values")
  expect_error(veltrask_calibrate(matrix_fit, as.list(d[121:200, "x", drop = FALSE]), d$y[121:200]),
               "`x` must be a data frame or matrix of calibration rows, not")
})
