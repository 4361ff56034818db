# Scores against values worked out by hand, and the calibration plots.
hand_pred <- rbind(c(1, 2, 3), c(0, 0, 4))
hand_y <- c(2.5, -1)

test_that("pinball loss matches hand-computed values", {
  # Losses y - q: row 1 (1.5, 0.5, -0.5), row 2 (-1, -1, -5).
  loss <- veltrask_pinball(hand_pred, hand_y, quantiles = c(0.25, 0.5, 0.75))
  expect_equal(loss, c(`25%` = 0.5625, `50%` = 0.375, `75%` = 0.6875, mean = 1.625 / 3))
  named <- hand_pred
  colnames(named) <- c("25%", "50%", "75%")
  expect_identical(veltrask_pinball(named, hand_y), loss)
})

test_that("smoothed CRPS reaches into tails much wider than the bandwidth", {
  # Two levels far apart make tail scales of 10, against a bandwidth of 0.1.
  pred <- matrix(c(0, 20), 1)
  levels <- c(1, 2) / 3
  h <- 0.1
  y <- 5
  cdf <- function(z) veltrask:::smoothed_cdf(pred, levels, matrix(z, 1), h)[1, ]
  exact <- stats::integrate(function(z) cdf(z)^2, -Inf, y, rel.tol = 1e-10)$value +
    stats::integrate(function(z) (1 - cdf(z))^2, y, Inf, rel.tol = 1e-10)$value
  expect_equal(veltrask_crps(pred, y, quantiles = levels, bandwidth = h), exact,
               tolerance = 1e-4)
})

test_that("interval coverage and width match hand-computed values", {
  interval <- rbind(c(0, 1), c(0, 2), c(1, 3))
  expect_equal(veltrask_coverage(interval, c(1, 3, 0.5)),
               c(coverage = 1 / 3, width = 5 / 3, below = 1 / 3, above = 1 / 3))
})

test_that("smoothed CRPS and log score: Laplace closed forms and the normal limit", {
  m <- c(0, 1, -2)
  y <- c(0.3, -1, 2)
  b <- 0.6
  pred <- matrix(m, ncol = 1)
  laplace_crps <- abs(y - m) + b * exp(-abs(y - m) / b) - 0.75 * b
  expect_equal(veltrask_crps(pred, y, quantiles = 0.5, bandwidth = b, average = FALSE),
               laplace_crps, tolerance = 1e-4)
  expect_equal(veltrask_log_score(pred, y, bandwidth = b, quantiles = 0.5, average = FALSE),
               log(2 * b) + abs(y - m) / b)
  # Many normal quantiles and little smoothing: close to the normal CRPS.
  levels <- (1:199) / 200
  y <- c(-1.5, 0, 0.4, 1.8)
  pred <- matrix(qnorm(levels), length(y), length(levels), byrow = TRUE)
  normal_crps <- y * (2 * pnorm(y) - 1) + 2 * dnorm(y) - 1 / sqrt(pi)
  expect_equal(veltrask_crps(pred, y, quantiles = levels, bandwidth = 0.01, average = FALSE),
               normal_crps, tolerance = 2e-3)
  expect_equal(veltrask_log_score(pred, y, bandwidth = 0.01, quantiles = levels, average = FALSE),
               -dnorm(y, log = TRUE), tolerance = 1e-2)
})

test_that("scores of a fit's quantiles score the distribution predict() gives, whatever K", {
  for (k in c(3, 6, 7, 11, 99)) expect_identical(levels_from_names(level_names(k)), grid_levels(k))
  # Levels k / 7 print as "14.28571%": read at seven digits they moved the
  # log score by 1e-6 and the PIT by 1e-7 from predict()'s own values.
  d <- toy_frame()
  fit <- toy_fit(d, n_quantiles = 6)
  q <- predict(fit, d)
  density <- predict(fit, d, type = "density", y = d$y, paired = TRUE)
  pit <- predict(fit, d, type = "cdf", y = d$y, paired = TRUE)
  expect_equal(veltrask_log_score(q, d$y, tail_index = fit$tail_index, average = FALSE),
               -log(density), tolerance = 1e-13)
  pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_equal(veltrask_plot_pit(q, d$y, tail_index = fit$tail_index), unname(pit), tolerance = 1e-13)
})

test_that("no rows give empty results and scores of nothing, never an internal error", {
  d <- toy_frame()
  fit <- toy_fit(d)
  none <- d[0, ]
  expect_identical(dim(predict(fit, none, type = "sample", n_draws = 2)), c(0L, 2L))
  expect_identical(dim(predict(fit, none, type = "cdf", y = 1:3)), c(0L, 3L))
  q <- predict(fit, none)
  for (score in list(veltrask_crps, veltrask_log_score)) {
    expect_identical(unname(score(q, numeric(0), average = FALSE)), numeric(0))
    # The mean of nothing, as veltrask_pinball() gives it.
    expect_identical(score(q, numeric(0)), NaN)
  }
  expect_identical(veltrask_pinball(q, numeric(0))[["mean"]], NaN)
})

test_that("scores reject predictions they cannot read", {
  cases <- list(
    list(quote(veltrask_pinball(hand_pred, hand_y)), "`quantiles` is required"),
    list(quote(veltrask_pinball(hand_pred, hand_y, quantiles = c(0.2, 0.5))), "one level per column"),
    list(quote(veltrask_pinball(hand_pred, 1:3, quantiles = c(0.2, 0.5, 0.7))), "2 observed values"),
    list(quote(veltrask_pinball(hand_pred, hand_y, quantiles = c(0.5, 0.2, 0.7))), "increasing"),
    list(quote(veltrask_pinball(1:3, 1:3)), "`pred` must be a numeric matrix"),
    list(quote(veltrask_coverage(hand_pred, hand_y)), "two columns"),
    list(quote(veltrask_coverage(rbind(c(0, 1), c(2, 1)), c(0, 1))), "lower end above its upper end in row 2"),
    list(quote(veltrask_pinball(hand_pred, c(Inf, 1), quantiles = c(0.2, 0.5, 0.7))), "`y` must be finite"),
    list(quote(veltrask_crps(hand_pred, c(1, NA), quantiles = c(0.2, 0.5, 0.7))), "`y` must not contain missing values"),
    list(quote(veltrask_log_score(hand_pred, c(1, -Inf), quantiles = c(0.2, 0.5, 0.7))), "infinite at position 2"),
    list(quote(veltrask_crps(hand_pred[, 1, drop = FALSE], hand_y, quantiles = 0.5)), "a fit of a single level"),
    list(quote(veltrask_crps(hand_pred, hand_y, quantiles = c(0.2, 0.5, 0.7), tail_index = 1)), "`tail_index` must be")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]])
})

test_that("calibration plots draw, return what they show and take graphics arguments", {
  pdf(NULL)
  on.exit(dev.off())
  set.seed(9)
  levels <- (1:9) / 10
  y <- rnorm(400)
  pred <- matrix(qnorm(levels), 400, 9, byrow = TRUE, dimnames = list(NULL, level_names(9)))
  shown <- veltrask_plot_calibration(pred, y, main = "mine", xlim = c(0, 0.5), cex = 2)
  expect_equal(shown$observed, unname(colMeans(y <= pred)))
  expect_true(all(shown$lower <= levels & levels <= shown$upper))
  pit <- veltrask_plot_pit(pred, y, bandwidth = 0.1, breaks = 5, main = "mine")
  # Between the first and last decile the PIT is the normal one, up to the
  # straight lines between deciles.
  central <- abs(y) < 1.2
  expect_lt(max(abs(pit[central] - pnorm(y[central]))), 0.01)

  d <- toy_frame(200)
  fit <- toy_fit(d[1:120, ])
  reliability <- veltrask_plot_reliability(fit, d[121:200, ], d$y[121:200], col = "red", lwd = 3)
  expect_equal(reliability$level, c(0.2, 0.4, 0.6, 0.8), tolerance = 1e-6)
  interval <- predict(fit, d[121:200, ], type = "interval", level = 0.4)
  expect_identical(reliability$coverage[2],
                   veltrask_coverage(interval, d$y[121:200])[["coverage"]])
  # Beyond the fitted levels too.
  wide <- veltrask_plot_reliability(fit, d[121:200, ], d$y[121:200], levels = 0.95)
  expect_identical(wide$coverage, veltrask_coverage(
    predict(fit, d[121:200, ], type = "interval", level = 0.95), d$y[121:200])[["coverage"]])
})

test_that("an infinite quantile scores as an infinite loss, never NaN, and other rows keep their scores", {
  # A calibration on too few rows gives infinite quantiles at the end levels.
  levels <- c(0.1, 0.5, 0.9)
  finite <- rbind(c(1, 2, 3), c(0, 0.5, 4))
  y <- c(2.5, -1, 1.5)
  cases <- list(
    list(row = c(-Inf, 1, 2), infinite = c(TRUE, FALSE, FALSE)),
    list(row = c(0, 1, Inf), infinite = c(FALSE, FALSE, TRUE)),
    list(row = c(-Inf, 1, Inf), infinite = c(TRUE, FALSE, TRUE))
  )
  for (case in cases) {
    pred <- rbind(finite, case$row)
    alone <- veltrask_pinball(pred[3, , drop = FALSE], y[3], quantiles = levels)
    expect_identical(unname(is.infinite(alone[1:3])), case$infinite)
    expect_true(all(alone[1:3][!case$infinite] >= 0))
    # Rows of finite quantiles score as they do alone.
    expect_identical(veltrask_pinball(pred, y, quantiles = levels)[1:3] == Inf, alone[1:3] == Inf)
    for (bandwidth in list(NULL, 0.2)) {
      crps <- veltrask_crps(pred, y, quantiles = levels, bandwidth = bandwidth, average = FALSE,
                            tail_index = 0.3)
      expect_identical(crps[1:2], veltrask_crps(finite, y[1:2], quantiles = levels,
                                                bandwidth = bandwidth, average = FALSE,
                                                tail_index = 0.3))
      expect_identical(crps[[3]], Inf)
    }
    # Nor a density nor a distribution function reaches there.
    expect_error(veltrask_log_score(pred, y, quantiles = levels),
                 "`pred` has infinite quantiles .* in row 3: they define no density")
    expect_error(veltrask_plot_pit(pred, y, quantiles = levels),
                 "`pred` has infinite quantiles .* in row 3: they define no distribution function")
  }
  expect_identical(veltrask_crps(rbind(c(-Inf, 0, 1)), 0, quantiles = levels), Inf)
})

test_that("scores of the infinite quantiles of an earlier version's calibration are infinite", {
  set.seed(31)
  x <- data.frame(a = runif(300))
  y <- x$a + rnorm(300)
  fit <- veltrask(x, y, n_rounds = 5, early_stopping = FALSE)
  # A map of the levels through 6 rows' PIT values (as earlier versions
  # calibrated) guarantees levels from 1/7 to 6/7 only.
  pit <- predict(fit, x[1:6, , drop = FALSE], type = "cdf", y = y[1:6], paired = TRUE)
  calibrated <- fit
  expect_warning(calibrated$calibration <- make_level_calibration(unname(pit), model_levels(fit)),
                 "too few")
  new <- x[7:20, , drop = FALSE]
  q <- suppressWarnings(predict(calibrated, new))
  loss <- veltrask_pinball(q, y[7:20])
  expect_identical(unname(loss[c("10%", "90%", "mean")]), c(Inf, Inf, Inf))
  expect_true(all(is.finite(loss[2:8])))
  expect_identical(veltrask_crps(q, y[7:20], tail_index = calibrated$tail_index), Inf)
})

test_that("rows of weight 0 take no part in a weighted score, even where their score is infinite", {
  levels <- c(0.1, 0.5, 0.9)
  pred <- rbind(c(0, 1, 2), c(-Inf, 1, Inf), c(-1, 0, 3))
  y <- c(0.5, 1, 2)
  w <- c(2, 0, 1)
  kept <- c(1, 3)
  expect_identical(veltrask_pinball(pred, y, quantiles = levels, weights = w),
                   veltrask_pinball(pred[kept, ], y[kept], quantiles = levels, weights = w[kept]))
  expect_identical(veltrask_crps(pred, y, quantiles = levels, weights = w),
                   veltrask_crps(pred[kept, ], y[kept], quantiles = levels, weights = w[kept]))
  interval <- pred[, c(1, 3)]
  expect_identical(veltrask_coverage(interval, y, weights = w),
                   veltrask_coverage(interval[kept, ], y[kept], weights = w[kept]))
})
