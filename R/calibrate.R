veltrask_calibrate <- function(fit, x, y = NULL, ...) {
  check_dots_empty(...)
  model_pointer(fit, "fit")
  if (!is.null(fit$calibration)) {
    message("replacing the calibration this fit already had")
    fit$calibration <- NULL
  }
  if (is.null(y)) {
    if (is.null(fit$terms)) {
      stop_arg("`y` (the observed responses of the calibration rows) is required for a fit made from `x` and `y`")
    }
    if (!is.data.frame(x) || !all(all.vars(fit$terms[[2]]) %in% names(x))) {
      stop_arg(sprintf("`x` must be a data frame holding the response `%s` (or give `y`)", fit$response))
    }
    y <- stats::model.response(stats::model.frame(fit$terms, x, na.action = stats::na.pass))
  }
  n <- NROW(x)
  if (!is.numeric(y) || !is.null(dim(y)) || length(y) != n) {
    stop_arg(sprintf("`y` must be a numeric vector of %d values (one per calibration row), not %s",
                     n, describe_value(y)))
  }
  if (any(!is.finite(y))) stop_arg("`y` must contain finite numbers only (no NA, NaN or Inf)")
  if (n == 0) stop_arg("calibration needs at least one row")
  fit$calibration <- make_calibration(predict(fit, x, calibrated = FALSE), y, fit$targets)
  fit
}

# What a fit keeps of its calibration rows: their responses and their
# (non-decreasing) predicted quantiles, from which the correction of any level
# is found, and the corrections of the fitted levels.
make_calibration <- function(pred, y, grid) {
  calibration <- list(n = length(y), y = unname(as.double(y)), pred = unname(pred))
  shift <- conformal_shift(calibration, grid, grid, NULL)
  calibration$shift <- stats::setNames(shift, colnames(pred) %||% level_names(length(grid)))
  warn_infinite(shift, grid, length(y))
  structure(calibration, class = "veltrask_calibration")
}

# The conformal correction of the quantile at each level p, from the scores
# y - q_p of the calibration rows (q_p: the fit's quantile at p). Among n
# exchangeable scores and a new one, the new one is at most the k-th smallest
# with probability at least k / (n + 1), and below it with probability at most
# k / (n + 1). So an upper level takes k = ceiling((n + 1) p), which covers at
# least p of new rows, and a lower level k = floor((n + 1) p), which leaves at
# most p of new rows below; an interval between a lower and an upper level
# then covers at least their difference.
conformal_shift <- function(calibration, grid, p, h) {
  scores <- calibration$y - curve_quantiles(calibration$pred, grid, p, h)
  n <- calibration$n
  vapply(seq_along(p), function(i) {
    s <- sort(scores[, i])
    if (p[i] < 0.5) {
      k <- floor((n + 1) * p[i] + 1e-9)
      if (k < 1) -Inf else s[k]
    } else {
      k <- ceiling((n + 1) * p[i] - 1e-9)
      if (k > n) Inf else s[k]
    }
  }, 0)
}

# Per-level corrections can make neighbouring quantiles cross. Lower levels
# only move down (to the smallest value at or above their level) and upper
# levels only up (the largest at or below), which keeps every level's
# guarantee and makes each row non-decreasing.
widen_quantiles <- function(q, p) {
  o <- order(p)
  sorted <- q[, o, drop = FALSE]
  out <- sorted
  k <- length(o)
  running <- sorted[, k]
  for (j in rev(seq_len(k))) {
    running <- pmin(running, sorted[, j])
    if (p[o[j]] < 0.5) out[, j] <- running
  }
  running <- sorted[, 1]
  for (j in seq_len(k)) {
    running <- pmax(running, sorted[, j])
    if (p[o[j]] >= 0.5) out[, j] <- running
  }
  q[, o] <- out
  q
}

# The fitted levels' quantiles after calibration, as the smoothed
# distribution uses them.
calibrated_curve <- function(curve, grid, calibration, h) {
  if (is.null(calibration)) return(curve)
  shift <- calibration$shift
  if (any(!is.finite(shift))) {
    stop_arg(sprintf("the calibration on %d rows is too small for the distribution at every fitted level; use `calibrated = FALSE` or calibrate on more rows",
                     calibration$n))
  }
  widen_quantiles(sweep(curve, 2, shift, "+"), grid)
}

warn_infinite <- function(shift, p, n) {
  if (all(is.finite(shift))) return(invisible())
  warning(sprintf("%d calibration rows are too few for level%s %s: %s calibrated quantile%s infinite (finite levels need at least %d rows)",
                  n, if (sum(!is.finite(shift)) > 1) "s" else "",
                  paste(format(p[!is.finite(shift)], digits = 4), collapse = ", "),
                  if (sum(!is.finite(shift)) > 1) "their" else "its",
                  if (sum(!is.finite(shift)) > 1) "s are" else " is",
                  ceiling(max(1 / pmin(p, 1 - p)[!is.finite(shift)]) - 1e-6) - 1),
          call. = FALSE)
}

print.veltrask_calibration <- function(x, ...) {
  cat("conformal calibration on", x$n, "rows; shifts by level:\n")
  print(signif(x$shift, 4))
  invisible(x)
}

calibration_line <- function(calibration) {
  sprintf("conformal, on %d held-out rows (predict() applies it unless `calibrated = FALSE`)",
          calibration$n)
}
