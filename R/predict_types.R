# From the fitted quantiles of some rows (n x K, named, raw model values; or,
# when `finished`, already in order where `monotone` and on the response's
# scale, as predicted_quantiles() gives them) to what `predict(type = )` asks
# for. Every type is a view of the one predicted
# distribution (R/distribution.R), calibrated when the fit is; with a
# `smooth` share of every type is a view of that distribution smoothed by a
# kernel scaled to each row's spread; with a `bandwidth` of the distribution
# smoothed by Laplace noise of that one scale (R/smoothed_distribution.R).
predict_distribution <- function(object, pred, type, monotone = TRUE, y = NULL, bandwidth = NULL,
                                 quantiles = NULL, level = 0.9, n_draws = 1, paired = FALSE,
                                 calibrated = TRUE, smooth = NULL, finished = FALSE) {
  calibrated <- check_flag(calibrated, "calibrated")
  paired <- check_flag(paired, "paired")
  if (!is.null(y) && !type %in% c("density", "cdf", "mass")) {
    stop_arg("`y` is only used with `type = \"density\"`, `\"cdf\"` or `\"mass\"`")
  }
  if (paired && !type %in% c("density", "cdf", "mass")) {
    stop_arg("`paired` is only used with `type = \"density\"`, `\"cdf\"` or `\"mass\"`")
  }
  if (!is.null(quantiles) && type != "quantile") {
    stop_arg("`quantiles` is only used with `type = \"quantile\"`")
  }
  if (!monotone && type != "quantile") {
    stop_arg(sprintf("`monotone = FALSE` cannot be used with `type = \"%s\"`: it needs non-decreasing quantiles",
                     type))
  }
  calibration <- if (calibrated) object$calibration
  h <- if (!is.null(bandwidth)) check_number(bandwidth, "bandwidth", 0, Inf, min_open = TRUE)
  # A subnormal bandwidth has no reciprocal in double precision.
  if (!is.null(h) && h < .Machine$double.xmin) {
    stop_arg(sprintf("`bandwidth` must be at least 2.2e-308 (the smallest normal double), not %s",
                     format(h)))
  }
  share <- check_smooth(smooth)
  if (!is.null(h) && share > 0) {
    stop_arg("give either `smooth` (a kernel scaled to each row's spread) or `bandwidth` (Laplace noise of one scale), not both")
  }
  support <- fit_support(object)
  if (!is.null(support) && (!is.null(h) || share > 0)) {
    stop_arg(sprintf("`%s` smooths a continuous distribution, and this fit's has point masses (%s); refit with `support = \"continuous\"` to smooth it",
                     if (is.null(h)) "smooth" else "bandwidth", support_line(support)))
  }
  # The Laplace-smoothed distribution keeps the model's own levels, as it
  # always had them.
  grid <- if (is.null(h)) model_levels(object) else object$targets
  if (type == "interval") quantiles <- interval_levels(level)

  if (!finished) pred <- from_model_scale(object, if (monotone) isotonic_rows(pred) else pred)
  # The fitted quantiles are the distribution's own at the fitted levels,
  # unless it has point masses (then they are moved onto the support; the
  # raw ones, `monotone = FALSE`, stay as fitted).
  if (type == "quantile" && is.null(quantiles) && is.null(calibration) && is.null(h) && share == 0 &&
      (is.null(support) || !monotone)) {
    return(pred)
  }
  if (!monotone) {
    stop_arg("`monotone = FALSE` gives the raw fitted quantiles only: it cannot be combined with `quantiles`, a bandwidth or a calibration (use `calibrated = FALSE`)")
  }
  # From here on everything is on the user's scale, as bandwidths,
  # calibrations and response values are.
  curve <- unname(pred)
  labels <- rownames(pred)
  old <- !is.null(calibration) && old_calibration(calibration)
  if (old) {
    if (type == "quantile" && is.null(quantiles)) {
      out <- old_calibrated_quantiles(curve, grid, calibration)
      dimnames(out) <- dimnames(pred)
      return(out)
    }
    curve <- old_calibrated_curve(curve, grid, calibration)
    calibration <- NULL
  }
  n <- nrow(curve)
  p <- if (type %in% c("quantile", "interval")) {
    if (is.null(quantiles)) grid else snap_levels(check_levels(quantiles), grid)
  }
  tails <- fit_tails(object)
  if (!is.null(calibration) && !level_calibration(calibration)) {
    # The calibrated distribution is that of the shifted quantiles at its
    # levels (calibration_grid(); with point masses, moved onto the support by
    # cells as wide as the fitted levels make them): from here on every view,
    # smoothed or not, is that distribution's.
    curve <- shifted_curve(curve, grid, tails, calibration)
    support <- spread_support(support, grid)
    grid <- calibration_grid(calibration)
    calibration <- NULL
    if (!is.null(p)) p <- snap_levels(p, grid)
  }
  if ((!is.null(h) || share > 0) && !is.null(calibration)) {
    stop_arg(sprintf("the calibration was made on the unsmoothed distribution: give `calibrated = FALSE` with `%s`",
                     if (is.null(h)) "smooth" else "bandwidth"))
  }
  if (is.null(calibration) && is.null(h) && share == 0 && is.null(support) && length(p) > 0 &&
      all(p %in% grid)) {
    # Levels of the distribution's own grid are its quantiles there.
    out <- curve[, match(p, grid), drop = FALSE]
    dimnames(out) <- list(labels, if (type == "interval") c("lower", "upper")
                                  else if (is.null(quantiles)) colnames(pred)
                                  else quantile_names(quantiles))
    return(out)
  }
  if (is.null(h)) {
    check_two_levels(grid, sprintf("`type = \"%s\"`%s", type,
                                   if (type == "quantile") " at levels other than the fitted one" else ""))
  }

  if (type %in% c("quantile", "interval")) {
    check_result_memory(as.double(n) * length(p), "these quantiles",
                        "predict fewer rows or levels at a time")
    out <- if (!is.null(h)) {
      smoothed_quantiles(curve, grid, p, h)
    } else {
      used <- p
      if (!is.null(calibration)) {
        used <- calibrate_levels(calibration, p)
        warn_infinite(used %in% c(0, 1), p, calibration$n)
      }
      distribution_view(curve, grid, tails, used, "quantile", smooth = share, support = support)
    }
    dimnames(out) <- list(labels, if (type == "interval") c("lower", "upper")
                                  else if (is.null(quantiles)) colnames(pred)
                                  else quantile_names(quantiles))
    if (!is.null(support) && type == "quantile") {
      out <- support_quantiles(out, list(curve = curve, levels = grid, tails = tails,
                                         support = support, at = p))
    }
    return(out)
  }

  if (type == "sample") {
    # A result has at most 2^31 - 1 columns, even with no rows.
    n_draws <- check_number(n_draws, "n_draws", 1, .Machine$integer.max)
    if (n_draws != round(n_draws)) stop_arg(sprintf("`n_draws` must be a whole number, not %s", format(n_draws)))
    check_result_memory(as.double(n) * n_draws, sprintf("%s draws for each of %d rows", format(n_draws), n),
                        "ask for fewer draws (`n_draws`) or predict fewer rows at a time", copies = 3)
    out <- if (!is.null(h)) {
      smoothed_sample(curve, grid, n_draws, h)
    } else {
      # Inverse transform: all uniform levels are drawn first, row by row
      # within each draw (column-major, draw 1 of every row, then draw 2).
      # With smoothing, a second set of uniforms (drawn after all the
      # levels, in the same order) places each draw within its row's kernel.
      u <- matrix(stats::runif(n * n_draws), n, n_draws)
      if (!is.null(calibration)) u <- calibrate_levels(calibration, u, guarantee = FALSE)
      draws <- distribution_view(curve, grid, tails, u, "quantile", per_row = TRUE, support = support)
      if (share > 0) {
        width <- distribution_view(curve, grid, tails, 0, "kernel_width", smooth = share)[, 1]
        draws <- draws + width * (2 * matrix(stats::runif(n * n_draws), n, n_draws) - 1)
      }
      draws
    }
    dimnames(out) <- list(labels, NULL)
    return(out)
  }

  y <- check_response_values(y, paired, n)
  check_result_memory(if (paired) n else as.double(n) * length(y),
                      sprintf("%s at %d values for each of %d rows", type, length(y), n),
                      "ask for fewer values of `y` or predict fewer rows at a time", copies = 3)
  out <- if (!is.null(h)) {
    if (type == "density") {
      smoothed_density(curve, grid, y, h, paired)
    } else {
      smoothed_cdf(curve, grid, if (paired) matrix(y, ncol = 1) else matrix(y, n, length(y), byrow = TRUE), h)
    }
  } else {
    cdf <- if (type == "cdf" || !is.null(calibration)) {
      distribution_view(curve, grid, tails, y, "cdf", per_row = paired, smooth = share,
                        support = support)
    }
    if (type == "cdf") {
      if (is.null(calibration)) cdf else uncalibrate_levels(calibration, cdf)$level
    } else if (type == "mass") {
      # A map of the levels (a calibration made by an earlier version) only
      # calibrates continuous fits, which have no masses.
      distribution_view(curve, grid, tails, y, "mass", per_row = paired, support = support)
    } else {
      log_density <- distribution_view(curve, grid, tails, y, "log_density", per_row = paired,
                                       smooth = share, support = support)
      if (!is.null(calibration)) log_density <- log_density + uncalibrate_levels(calibration, cdf)$log_slope
      exp(log_density)
    }
  }
  if (paired) {
    stats::setNames(as.vector(out), labels)
  } else {
    `dimnames<-`(out, list(labels, NULL))
  }
}

# The two levels of a central interval of coverage `level`.
interval_levels <- function(level) {
  level <- check_number(level, "level", 0, 1, min_open = TRUE)
  ends <- c((1 - level) / 2, (1 + level) / 2)
  if (level >= 1 || ends[2] >= 1) {
    stop_arg(sprintf("`level` must be less than 1 by enough to leave an upper end below 1, not %s",
                     format(level, digits = 17)))
  }
  ends
}

check_response_values <- function(y, paired, n) {
  if (is.null(y)) stop_arg("`y` (the response values at which to evaluate the distribution) is required")
  if (!is.numeric(y) || !is.null(dim(y))) {
    stop_arg(sprintf("`y` must be a numeric vector, not %s", describe_value(y)))
  }
  if (any(!is.finite(y))) stop_arg("`y` must contain finite numbers only (no NA, NaN or Inf)")
  if (paired && length(y) != n) {
    stop_arg(sprintf("`y` must hold one value per row of `newdata` (%d) with `paired = TRUE`, not %d",
                     n, length(y)))
  }
  as.double(y)
}

check_levels <- function(quantiles, name = "quantiles") {
  if (!is.numeric(quantiles) || !is.null(dim(quantiles)) || length(quantiles) == 0 ||
      anyNA(quantiles)) {
    stop_arg(sprintf("`%s` must be a numeric vector of levels, not %s", name, describe_value(quantiles)))
  }
  if (any(quantiles <= 0 | quantiles >= 1)) {
    stop_arg(sprintf("`%s` must lie strictly between 0 and 1; %s does not", name,
                     format(quantiles[quantiles <= 0 | quantiles >= 1][1])))
  }
  as.double(quantiles)
}

# A requested level equal to a fitted one (up to the single precision the
# model keeps its levels in) is that level.
snap_levels <- function(p, grid) {
  nearest <- vapply(p, function(x) which.min(abs(grid - x)), 1L)
  close <- abs(grid[nearest] - p) <= 1e-6
  p[close] <- grid[nearest[close]]
  p
}
