# Calibration plots: does a predicted distribution match the responses seen?

# The share of responses at or below every predicted quantile against its
# level, with the 95% range a calibrated model stays in (binomial error).
veltrask_plot_calibration <- function(pred, y, quantiles = NULL, col = "steelblue",
                                      xlab = "nominal level", ylab = "observed share at or below",
                                      main = "Quantile calibration", ...) {
  scored <- scored_quantiles(pred, y, quantiles)
  levels <- scored$levels
  n <- length(scored$y)
  observed <- colMeans(scored$y <= scored$pred)
  band <- nominal_plot(levels, observed, n, col, xlab, ylab, main, ...)
  invisible(data.frame(level = levels, observed = observed, lower = band$lower, upper = band$upper))
}

# Histogram of the probability integral transform F_i(y_i) under the
# predicted distribution (smoothed with a `bandwidth`): flat for a calibrated model, U-shaped when too narrow,
# hump-shaped when too wide.
veltrask_plot_pit <- function(pred, y, bandwidth = NULL, quantiles = NULL, breaks = 10,
                              col = "steelblue", xlab = "PIT value", ylab = "density",
                              main = "PIT histogram", tail_index = 0, ..., support = NULL) {
  scored <- scored_distribution(pred, y, quantiles, bandwidth, tail_index, !missing(tail_index),
                                support, NULL, fits = FALSE)
  support <- scored$support
  tails <- scored$tails
  breaks <- check_whole(breaks, "breaks", 1)
  check_unsmoothed(support, bandwidth)
  check_finite_quantiles(scored$pred, "distribution function", "cdf")
  curve <- isotonic_rows(scored$pred)
  pit <- if (is.null(bandwidth)) {
    check_two_levels(scored$levels, "the PIT")
    cdf <- distribution_view(curve, scored$levels, tails, scored$y, "cdf", per_row = TRUE,
                             support = support)[, 1]
    # Responses at point masses take a random place in their step (R's
    # generator, one uniform per row), so that the PIT of a calibrated
    # model is uniform with ties too.
    if (is.null(support)) cdf else {
      randomised_pit(cdf, distribution_view(curve, scored$levels, tails, scored$y, "mass",
                                            per_row = TRUE, support = support)[, 1])
    }
  } else {
    h <- check_number(bandwidth, "bandwidth", 0, Inf, min_open = TRUE)
    smoothed_cdf(curve, scored$levels, matrix(scored$y, ncol = 1), h)[, 1]
  }
  graphics::hist(pit, breaks = seq(0, 1, length.out = breaks + 1), freq = FALSE, col = col,
                 border = "white", xlab = xlab, ylab = ylab, main = main, ...)
  graphics::abline(h = 1, lty = 2, col = "grey40")
  invisible(pit)
}

# Coverage of central intervals against their nominal level. By default the
# intervals whose lower ends are the fitted levels below 50% (10%-90%,
# 20%-80%, ... for deciles); any level works, since intervals come from the
# fit's predicted distribution.
veltrask_plot_reliability <- function(fit, newdata, y, levels = NULL, bandwidth = NULL,
                                      calibrated = TRUE, col = "steelblue",
                                      xlab = "nominal coverage", ylab = "observed coverage",
                                      main = "Interval reliability", ...) {
  model_pointer(fit, "fit")
  if (is.null(levels)) {
    grid <- model_levels(fit)
    lower <- grid[grid < 0.5 - 1e-6]
    levels <- if (length(lower)) sort(1 - 2 * lower) else c(0.5, 0.8, 0.9, 0.95)
  }
  levels <- sort(check_levels(levels, "levels"))
  y <- check_observed(y, NROW(newdata), "`newdata`")
  coverage <- vapply(levels, function(level) {
    interval <- predict(fit, newdata, type = "interval", level = level, bandwidth = bandwidth,
                        calibrated = calibrated)
    veltrask_coverage(interval, y)[["coverage"]]
  }, 0)
  band <- nominal_plot(levels, coverage, length(y), col, xlab, ylab, main, ...)
  invisible(data.frame(level = levels, coverage = coverage, lower = band$lower, upper = band$upper))
}

# Observed shares against nominal levels, over the band a calibrated model
# stays in; returns the band.
nominal_plot <- function(levels, observed, n, col, xlab, ylab, main, ...) {
  band <- binomial_band(levels, n)
  graphics::plot(c(0, 1), c(0, 1), type = "n", xlab = xlab, ylab = ylab, main = main, ...)
  graphics::polygon(c(levels, rev(levels)), c(band$lower, rev(band$upper)),
                    col = grDevices::adjustcolor("grey", alpha.f = 0.4), border = NA)
  graphics::abline(0, 1, lty = 2, col = "grey40")
  graphics::lines(levels, observed, type = "b", pch = 19, col = col)
  band
}

# Where the observed share of n rows falls 95% of the time when its
# expectation is p.
binomial_band <- function(p, n) {
  list(lower = stats::qbinom(0.025, n, p) / n, upper = stats::qbinom(0.975, n, p) / n)
}
