# Conformal calibration. The coverage guarantee is checked by simulation on a
# model too narrow by half for its standard normal responses.
narrow_rows <- function(n) matrix(0.5 * qnorm((1:9) / 10), n, 9, byrow = TRUE,
                                  dimnames = list(NULL, level_names(9)))
calibrated_fake <- function(n_cal, bandwidth = 0.3) {
  calibration <- make_calibration(narrow_rows(n_cal), rnorm(n_cal), (1:9) / 10)
  list(targets = (1:9) / 10, bandwidth = bandwidth, calibration = calibration)
}

test_that("calibrated intervals cover their level on exchangeable data, inside and beyond the fitted levels", {
  set.seed(42)
  reps <- 300
  n_cal <- 49
  # With 49 calibration rows the exact coverages are 26/50, 40/50 and 46/50.
  levels <- c(0.5, 0.8, 0.9)
  exact <- c(0.52, 0.8, 0.92)
  coverage <- matrix(NA_real_, reps, length(levels))
  for (r in seq_len(reps)) {
    fit <- calibrated_fake(n_cal)
    y <- rnorm(200)
    for (j in seq_along(levels)) {
      interval <- predict_distribution(fit, narrow_rows(200), "interval", level = levels[j])
      coverage[r, j] <- veltrask_coverage(interval, y)[["coverage"]]
    }
  }
  # Between-repetition spread: calibration sets plus 200 test rows each.
  se <- apply(coverage, 2, sd) / sqrt(reps)
  expect_true(all(abs(colMeans(coverage) - exact) < 4 * se))
  expect_true(all(colMeans(coverage) > levels - 4 * se))
  # The uncalibrated intervals are far too narrow.
  raw <- predict_distribution(list(targets = (1:9) / 10), narrow_rows(1), "interval", level = 0.8)
  expect_equal(2 * pnorm(raw[[1, 2]]) - 1, 2 * pnorm(0.5 * qnorm(0.9)) - 1)
  expect_lt(2 * pnorm(raw[1, 2]) - 1, 0.5)
})

test_that("each fitted level's share of calibration rows at or below it matches the level", {
  set.seed(3)
  n <- 200
  pred <- narrow_rows(n) + rnorm(n)
  y <- rnorm(n, sd = 2)
  fit <- list(targets = (1:9) / 10, calibration = make_calibration(pred, y, (1:9) / 10))
  adjusted <- predict_distribution(fit, pred, "quantile")
  expect_true(all(diff(t(adjusted)) >= 0))
  expect_true(all(abs(colMeans(y <= adjusted) - (1:9) / 10) <= 2 / n))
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

test_that("too few calibration rows give infinite bounds, with a warning", {
  set.seed(1)
  expect_warning(cal <- make_calibration(narrow_rows(5), rnorm(5), (1:9) / 10),
                 "5 calibration rows are too few for levels 0.1, 0.9.*at least 9 rows")
  expect_identical(unname(cal$shift[c(1, 9)]), c(-Inf, Inf))
  expect_true(all(is.finite(cal$shift[2:8])))
  fit <- list(targets = (1:9) / 10, bandwidth = 1, calibration = cal)
  expect_warning(q <- predict_distribution(fit, narrow_rows(2), "quantile"), "too few")
  expect_identical(q[, 1], c(-Inf, -Inf))
  expect_error(suppressWarnings(predict_distribution(fit, narrow_rows(2), "cdf", y = 0)),
               "too small for the distribution")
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
})
