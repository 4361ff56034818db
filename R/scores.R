# Scores of predicted distributions against observed responses. They take a
# matrix of predicted quantiles (one row per observation, one column per
# level), from veltrask or any other model; the levels come from
# `quantiles` or from column names such as "10%". Every score is negatively
# oriented: smaller is better.

veltrask_pinball <- function(pred, y, quantiles = NULL, weights = NULL) {
  scored <- scored_quantiles(pred, y, quantiles)
  w <- check_weights(weights, nrow(scored$pred))
  loss <- weighted_col_means(pinball_matrix(scored$pred, scored$y, scored$levels), w)
  names(loss) <- colnames(scored$pred) %||% quantile_names(scored$levels)
  c(loss, mean = mean(loss))
}

veltrask_crps <- function(pred, y, quantiles = NULL, bandwidth = NULL, average = TRUE,
                          tail_index = 0, weights = NULL, newdata = NULL, support = NULL) {
  scored <- scored_distribution(pred, y, quantiles, bandwidth, tail_index, !missing(tail_index),
                                support, newdata)
  support <- scored$support
  tails <- scored$tails
  w <- check_weights(weights, nrow(scored$pred))
  average <- check_flag(average, "average")
  h <- if (!is.null(bandwidth)) check_number(bandwidth, "bandwidth", 0, Inf, min_open = TRUE)
  check_unsmoothed(support, h)
  if (is.null(h)) check_two_levels(scored$levels, "the CRPS")
  # An infinite quantile (a calibration on too few rows gives them) holds
  # its level's probability at infinity, where F never reaches 0 or 1: the
  # integral diverges.
  crps <- rep(Inf, nrow(scored$pred))
  finite <- !infinite_rows(scored$pred)
  curve <- isotonic_rows(scored$pred[finite, , drop = FALSE])
  crps[finite] <- if (is.null(h)) {
    distribution_view(curve, scored$levels, tails, scored$y[finite], "crps", per_row = TRUE,
                      support = support)[, 1]
  } else {
    smoothed_crps(curve, scored$levels, scored$y[finite], h)
  }
  if (average) weighted_mean(crps, w) else stats::setNames(crps, rownames(scored$pred))
}

veltrask_log_score <- function(pred, y, bandwidth = NULL, quantiles = NULL, average = TRUE,
                               tail_index = 0, smooth = NULL, weights = NULL, newdata = NULL,
                               support = NULL) {
  if (!is.null(smooth) && (inherits(pred, "veltrask") || !is.null(newdata))) {
    stop_arg("`smooth` cannot be used when `pred` is a fit: its own distribution is scored")
  }
  scored <- scored_distribution(pred, y, quantiles, bandwidth, tail_index, !missing(tail_index),
                                support, newdata)
  support <- scored$support
  tails <- scored$tails
  w <- check_weights(weights, nrow(scored$pred))
  average <- check_flag(average, "average")
  share <- check_smooth(smooth)
  check_unsmoothed(support, bandwidth, share)
  check_finite_quantiles(scored$pred, "density to score", "density")
  curve <- isotonic_rows(scored$pred)
  score <- if (is.null(bandwidth)) {
    check_two_levels(scored$levels, "the log score")
    # With point masses, the log of the mass at a support point.
    -distribution_view(curve, scored$levels, tails, scored$y, "log_score", per_row = TRUE,
                       smooth = share, support = support)[, 1]
  } else {
    if (share > 0) stop_arg("give either `smooth` or `bandwidth`, not both")
    h <- check_number(bandwidth, "bandwidth", 0, Inf, min_open = TRUE)
    -log(smoothed_density(curve, scored$levels, scored$y, h, paired = TRUE))
  }
  if (average) weighted_mean(score, w) else stats::setNames(score, rownames(scored$pred))
}

# The distribution a score describes, checked: a fit's own on the rows
# `newdata` (`pred` a fit), the one that quantiles on a support carry from
# predict(), or that of the matrix `pred` at its levels with the tail indices
# and support given. Returns the quantiles that define it (`pred`), their
# `levels`, the responses `y`, `tails` and `support`.
scored_distribution <- function(pred, y, quantiles, bandwidth, tail_index, tails_given, support,
                                newdata, fits = TRUE) {
  if (fits && (inherits(pred, "veltrask") || !is.null(newdata))) {
    if (!is.null(support)) {
      stop_arg("`support` cannot be used when `pred` is a fit: its own distribution is scored")
    }
    own <- fit_distribution(pred, newdata, quantiles, bandwidth, if (tails_given) tail_index)
    return(c(scored_quantiles(own$pred, y, own$levels), own[c("tails", "support")]))
  }
  carried <- carried_distribution(pred)
  if (is.null(carried)) {
    scored <- scored_quantiles(pred, y, quantiles)
    return(c(scored, list(tails = check_tail_index(tail_index),
                          support = score_support(support, scored$y))))
  }
  if (!is.null(quantiles)) {
    given <- check_levels(quantiles)
    if (length(given) != length(carried$at) || any(abs(given - carried$at) > 1e-6)) {
      stop_arg("`quantiles` must be the levels of the columns of `pred` (or NULL): these quantiles carry the distribution predict() gave them")
    }
  }
  scored <- scored_quantiles(carried$curve, y, carried$levels)
  c(scored, list(tails = if (tails_given) check_tail_index(tail_index) else carried$tails,
                 support = if (is.null(support)) carried$support else score_support(support, scored$y)))
}

veltrask_coverage <- function(interval, y, weights = NULL) {
  if (!is.numeric(interval) || !is.matrix(interval) || ncol(interval) != 2) {
    stop_arg(sprintf("`interval` must be a numeric matrix of two columns (lower, upper), not %s",
                     describe_value(interval)))
  }
  if (anyNA(interval)) stop_arg("`interval` must not contain missing values")
  reversed <- which(interval[, 1] > interval[, 2])
  if (length(reversed) > 0) {
    stop_arg(sprintf("`interval` has its lower end above its upper end in row%s %s",
                     if (length(reversed) > 1) "s" else "", show_positions(reversed)))
  }
  y <- check_observed(y, nrow(interval), "`interval`")
  w <- check_weights(weights, nrow(interval))
  inside <- interval[, 1] <= y & y <= interval[, 2]
  c(coverage = weighted_mean(inside, w), width = weighted_mean(interval[, 2] - interval[, 1], w),
    below = weighted_mean(y < interval[, 1], w), above = weighted_mean(y > interval[, 2], w))
}

pinball_matrix <- function(pred, y, levels) {
  u <- y - pred
  loss <- u * matrix(rep(levels, each = nrow(u)), nrow(u), ncol(u)) - pmin(u, 0)
  # An infinite quantile misses every response by an infinite amount, above
  # as below (the sum above would make the upper one Inf - Inf).
  loss[is.infinite(u)] <- Inf
  loss
}

infinite_rows <- function(pred) rowSums(is.infinite(pred)) > 0

# Smoothing describes continuous distributions only.
check_unsmoothed <- function(support, bandwidth = NULL, share = 0) {
  if (is.null(support) || (is.null(bandwidth) && share == 0)) return(invisible())
  stop_arg(sprintf("`%s` smooths a continuous distribution; these quantiles describe one with point masses (%s): give `support = \"continuous\"` to score them without",
                   if (is.null(bandwidth)) "smooth" else "bandwidth", support_line(support)))
}

# A row holding an infinite quantile keeps probability at infinity, and the
# segment that reaches there has no slope: neither density nor distribution
# function is defined on it. `type` is the predict() type that gives the
# calibrated fit's own.
check_finite_quantiles <- function(pred, what, type) {
  infinite <- which(infinite_rows(pred))
  if (length(infinite) == 0) return(invisible())
  stop_arg(sprintf("`pred` has infinite quantiles (as a calibration on too few rows gives) in row%s %s: they define no %s; use predict(type = \"%s\", paired = TRUE) for a calibrated fit's own, or levels with finite quantiles",
                   if (length(infinite) > 1) "s" else "", show_positions(infinite), what, type))
}

# CRPS of the smoothed distribution: the integral over z of
# (F(z) - [z >= y])^2, by the trapezoid rule on 1001 points on each side of
# y, from 20 times (bandwidth + lower tail scale) below the lowest of y and
# the quantiles to as far above the highest (what lies beyond adds less than
# 1e-8 of that width).
smoothed_crps <- function(pred, levels, y, h) {
  k <- ncol(pred)
  nodes <- seq(0, 1, length.out = 1001)
  weights <- c(0.5, rep(1, 999), 0.5) / 1000
  out <- numeric(nrow(pred))
  for (rows in split(seq_len(nrow(pred)), (seq_len(nrow(pred)) - 1) %/% 100)) {
    p <- pred[rows, , drop = FALSE]
    scale <- tail_scales(p, levels, h)
    lo <- pmin(p[, 1], y[rows]) - 20 * (h + scale$lower)
    hi <- pmax(p[, k], y[rows]) + 20 * (h + scale$upper)
    below <- outer(y[rows] - lo, nodes) + lo
    above <- outer(hi - y[rows], nodes) + y[rows]
    f_below <- smoothed_cdf(p, levels, below, h)
    f_above <- smoothed_cdf(p, levels, above, h)
    out[rows] <- (y[rows] - lo) * drop(f_below^2 %*% weights) +
      (hi - y[rows]) * drop((1 - f_above)^2 %*% weights)
  }
  out
}

# The prediction matrix, its levels and the responses, checked.
scored_quantiles <- function(pred, y, quantiles) {
  if (!is.numeric(pred) || !is.matrix(pred) || ncol(pred) == 0) {
    stop_arg(sprintf("`pred` must be a numeric matrix of predicted quantiles, not %s",
                     describe_value(pred)))
  }
  levels <- if (!is.null(quantiles)) check_levels(quantiles) else levels_from_names(colnames(pred))
  if (is.null(levels)) {
    stop_arg("`quantiles` is required: the column names of `pred` do not give its levels (as \"10%\" does)")
  }
  if (length(levels) != ncol(pred)) {
    stop_arg(sprintf("`quantiles` must hold one level per column of `pred` (%d), not %d",
                     ncol(pred), length(levels)))
  }
  if (is.unsorted(levels, strictly = TRUE)) stop_arg("the levels of `pred` must be increasing")
  list(pred = plain_quantiles(pred), levels = levels, y = check_observed(y, nrow(pred), "`pred`"))
}

check_observed <- function(y, n, against) {
  if (!is.numeric(y) || !is.null(dim(y)) || length(y) != n) {
    stop_arg(sprintf("`y` must be a numeric vector of %d observed values (one per row of %s), not %s",
                     n, against, describe_value(y)))
  }
  if (anyNA(y)) stop_arg("`y` must not contain missing values")
  infinite <- which(is.infinite(y))
  if (length(infinite) > 0) {
    stop_arg(sprintf("`y` must be finite: a score of an infinite response is infinite or undefined (infinite at %s %s)",
                     if (length(infinite) > 1) "positions" else "position", show_positions(infinite)))
  }
  as.double(y)
}
