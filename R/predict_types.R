# From the fitted quantiles of some rows (n x K, named, raw model values) to
# what `predict(type = )` asks for.
predict_distribution <- function(object, pred, type, monotone = TRUE, y = NULL, bandwidth = NULL,
                                 quantiles = NULL, level = 0.9, n_draws = 1, paired = FALSE,
                                 calibrated = TRUE) {
  calibrated <- check_flag(calibrated, "calibrated")
  paired <- check_flag(paired, "paired")
  if (!is.null(y) && !type %in% c("density", "cdf")) {
    stop_arg("`y` is only used with `type = \"density\"` or `type = \"cdf\"`")
  }
  if (paired && !type %in% c("density", "cdf")) {
    stop_arg("`paired` is only used with `type = \"density\"` or `type = \"cdf\"`")
  }
  if (!is.null(quantiles) && type != "quantile") {
    stop_arg("`quantiles` is only used with `type = \"quantile\"`")
  }
  if (!monotone && type != "quantile") {
    stop_arg(sprintf("`monotone = FALSE` cannot be used with `type = \"%s\"`: it needs non-decreasing quantiles",
                     type))
  }
  calibration <- if (calibrated) object$calibration
  grid <- object$targets
  h <- if (!is.null(bandwidth)) {
    check_number(bandwidth, "bandwidth", 0, Inf, min_open = TRUE)
  } else {
    object$bandwidth
  }

  if (type == "quantile" && is.null(quantiles) && is.null(calibration)) {
    return(from_model_scale(object, if (monotone) isotonic_rows(pred) else pred))
  }
  # From here on everything is on the user's scale, as bandwidths,
  # calibrations and response values are.
  monotone_pred <- from_model_scale(object, isotonic_rows(pred))
  pred <- from_model_scale(object, pred)
  if (type %in% c("quantile", "interval")) {
    if (type == "interval") {
      level <- check_number(level, "level", 0, 1, min_open = TRUE)
      if (level >= 1) stop_arg("`level` must be less than 1, not 1")
      quantiles <- c((1 - level) / 2, (1 + level) / 2)
    }
    out <- quantiles_at(if (monotone) monotone_pred else pred, monotone_pred, grid, quantiles, h,
                        calibration, monotone)
    if (type == "interval") colnames(out) <- c("lower", "upper")
    return(out)
  }

  if (is.null(h)) {
    stop_arg("`bandwidth` is required: this fit has no cross-validated bandwidth (fit with `cv = veltrask_cv(...)` to get one)")
  }
  curve <- calibrated_curve(monotone_pred, grid, calibration, h)
  if (type == "sample") {
    n_draws <- check_whole(n_draws, "n_draws", 1)
    out <- smoothed_sample(unname(curve), grid, n_draws, h)
    dimnames(out) <- list(rownames(pred), NULL)
    return(out)
  }
  y <- check_response_values(y, paired, nrow(pred))
  if (type == "density") {
    out <- smoothed_density(unname(curve), grid, y, h, paired)
  } else {
    values <- if (paired) matrix(y, ncol = 1) else matrix(y, nrow(pred), length(y), byrow = TRUE)
    out <- smoothed_cdf(unname(curve), grid, values, h)
    if (paired) out <- out[, 1]
  }
  if (paired) stats::setNames(out, rownames(pred)) else `dimnames<-`(out, list(rownames(pred), NULL))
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

# Quantiles of `base` (the rows as asked for) at the requested levels; those
# beyond the fitted levels come from the non-decreasing rows.
quantiles_at <- function(base, monotone_pred, grid, quantiles, h, calibration, monotone) {
  if (is.null(quantiles)) {
    p <- grid
    names <- colnames(base)
  } else {
    p <- snap_levels(check_levels(quantiles), grid)
    names <- quantile_names(quantiles)
  }
  outside <- p < grid[1] | p > grid[length(grid)]
  if (any(outside) && is.null(h)) {
    stop_arg(sprintf(paste0(
      "quantile level%s %s lie%s outside the fitted levels [%s, %s]. Beyond them quantiles come from ",
      "the smoothed distribution, which needs a `bandwidth`: give one, fit with ",
      "`cv = veltrask_cv(...)` to choose one, or refit with more levels (`n_quantiles`)"),
      if (sum(outside) > 1) "s" else "", paste(format(quantiles[outside]), collapse = ", "),
      if (sum(outside) > 1) "" else "s", format(grid[1], digits = 4),
      format(grid[length(grid)], digits = 4)))
  }
  out <- curve_quantiles(unname(base), grid, p, h)
  if (any(outside)) out[, outside] <- curve_quantiles(unname(monotone_pred), grid, p[outside], h)
  if (!is.null(calibration)) {
    shift <- conformal_shift(calibration, grid, p, h)
    warn_infinite(shift, p, calibration$n)
    out <- sweep(out, 2, shift, "+")
    if (monotone) out <- widen_quantiles(out, p)
  }
  dimnames(out) <- list(rownames(base), names)
  out
}
