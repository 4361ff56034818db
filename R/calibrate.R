veltrask_calibrate <- function(fit, x, y = NULL, ..., weights = NULL) {
  check_dots_empty(...)
  model_pointer(fit, "fit")
  if (!is.data.frame(x) && !is.matrix(x)) {
    stop_arg(sprintf("`x` must be a data frame or matrix of calibration rows, not %s",
                     describe_value(x)))
  }
  check_two_levels(fit$targets, "calibration")
  if (is.null(y)) {
    if (is.null(fit$terms)) {
      stop_arg("`y` (the observed responses of the calibration rows) is required for a fit made from `x` and `y`")
    }
    if (!is.data.frame(x) || !all(all.vars(fit$terms[[2]]) %in% names(x))) {
      stop_arg(sprintf("`x` must be a data frame holding the response `%s` (or give `y`)", fit$response))
    }
    y <- stats::model.response(stats::model.frame(fit$terms, plain_times(x),
                                                  na.action = stats::na.pass))
  }
  n <- NROW(x)
  if (!is.numeric(y) || !is.null(dim(y)) || length(y) != n) {
    stop_arg(sprintf("`y` must be a numeric vector of %d values (one per calibration row), not %s",
                     n, describe_value(y)))
  }
  if (any(!is.finite(y))) stop_arg("`y` must contain finite numbers only (no NA, NaN or Inf)")
  if (n == 0) stop_arg("calibration needs at least one row")
  weights <- check_weights(weights, n)
  if (!is.null(weights)) {
    # Rows of weight 0 take no part; the rest count relative to their mean,
    # so a new row counts as one of average weight.
    keep <- weights > 0
    x <- x[keep, , drop = FALSE]
    y <- y[keep]
    weights <- weights[keep] * (sum(keep) / sum(weights[keep]))
  }
  if (!is.null(fit$calibration)) {
    message("replacing the calibration this fit already had")
    fit$calibration <- NULL
  }
  # Randomised within a point mass's step for a fit with a support.
  pit <- fit_pit(fit, x, as.double(y))
  fit$calibration <- make_calibration(pit, model_levels(fit), weights)
  # The calibration drives predictions, so the seal covers it too.
  seal_fit(fit)
}

# A calibration keeps the PIT values F(y) of its rows under the uncalibrated
# distribution. The calibrated quantile function is Q(g(p)), g a map of
# levels through the sorted PIT values u_(1) <= ... <= u_(n): among n
# exchangeable PIT values and a new one, the new one is at most u_(k) with
# probability at least k / (n + 1), and below u_(k) with probability at most
# k / (n + 1). So upper levels (p >= 1/2) map through the points
# ((k - 1) / (n + 1), u_(k)), which puts g(p) at or above u_(ceiling((n + 1) p)),
# and lower levels through ((k + 1) / (n + 1), u_(k)), at or below
# u_(floor((n + 1) p)); straight lines join the points and the ends (0, 0) and
# (1, 1). g rises with p, so calibrated intervals are nested; between the
# last lower and the first upper point (around the median) nothing is
# guaranteed.
#
# With case weights (scaled to mean 1) a row counts as its weight in rows:
# k becomes C_k, the weight of the rows up to the k-th, and n the total W, so
# the points are (C_(k-1) / (W + 1), u_(k)) and ((C_k + 1) / (W + 1), u_(k)).
# Equal weights give the points above exactly; unequal ones give the weighted
# population's levels, without a finite-sample guarantee.
make_calibration <- function(pit, grid, weights = NULL) {
  n <- length(pit)
  o <- order(pit)
  calibration <- list(n = n, pit = unname(as.double(pit))[o])
  if (!is.null(weights)) calibration$weight <- unname(as.double(weights))[o]
  calibration$levels <- stats::setNames(calibrate_levels(calibration, grid, guarantee = FALSE),
                                        quantile_names(grid))
  warn_infinite(beyond_guarantee(calibration, grid), grid, n)
  structure(calibration, class = "veltrask_calibration")
}

# The rows a calibration counts: their number, or their weight.
calibration_total <- function(calibration) {
  if (is.null(calibration$weight)) calibration$n else sum(calibration$weight)
}

# The levels a PIT value may take in the map: a calibration row so far
# beyond the fitted quantiles that its distribution function rounds to 0 or 1
# counts as lying at the furthest level double precision tells apart from
# them. Else g would reach 0 or 1 inside the levels the rows guarantee, whose
# quantiles and draws would be infinite, and the inverse of its flat end NaN.
pit_range <- c(.Machine$double.xmin, 1 - .Machine$double.neg.eps)

# The points (x, level) of the map g.
level_map <- function(calibration) {
  total <- calibration_total(calibration)
  before <- if (is.null(calibration$weight)) {
    seq_len(calibration$n) - 1
  } else {
    c(0, cumsum(calibration$weight))[seq_len(calibration$n)]
  }
  up_to <- if (is.null(calibration$weight)) before + 1 else before + calibration$weight
  lower_x <- (up_to + 1) / (total + 1)
  upper_x <- before / (total + 1)
  lower <- lower_x < 0.5
  upper <- upper_x >= 0.5
  pit <- pmin(pmax(calibration$pit, pit_range[1]), pit_range[2])
  list(x = c(0, lower_x[lower], upper_x[upper], 1),
       u = c(0, pit[lower], pit[upper], 1))
}

# g(p) for every element of `p` (any shape). With `guarantee`, levels beyond
# what n rows can guarantee (below 1 / (n + 1), above n / (n + 1)) map to 0
# and 1, whose quantiles are infinite.
calibrate_levels <- function(calibration, p, guarantee = TRUE) {
  map <- level_map(calibration)
  out <- p
  # Between the last PIT value and 1 the map may round to 1 itself.
  out[] <- pmin(pmax(stats::approx(map$x, map$u, as.vector(p), ties = "ordered")$y, pit_range[1]),
                pit_range[2])
  if (guarantee) {
    beyond <- beyond_guarantee(calibration, p)
    out[beyond] <- ifelse(p[beyond] < 0.5, 0, 1)
  }
  out
}

beyond_guarantee <- function(calibration, p) {
  total <- calibration_total(calibration)
  p < 1 / (total + 1) - 1e-12 | p > total / (total + 1) + 1e-12
}

# g's inverse at the uncalibrated levels `u` (any shape), and the log of its
# slope there (for densities).
uncalibrate_levels <- function(calibration, u) {
  map <- level_map(calibration)
  m <- length(map$u)
  j <- pmin(findInterval(as.vector(u), map$u), m - 1L)
  j <- pmax(j, 1L)
  # Tied PIT values leave steps of no width; the interval found lies above them.
  while (any(step <- map$u[j + 1] <= map$u[j] & j < m - 1L)) j[step] <- j[step] + 1L
  width <- map$u[j + 1] - map$u[j]
  slope <- (map$x[j + 1] - map$x[j]) / width
  level <- u
  level[] <- pmin(pmax(map$x[j] + (as.vector(u) - map$u[j]) * slope, 0), 1)
  log_slope <- u
  log_slope[] <- log(slope)
  # Rows beyond the reach of the tails made point masses at the furthest
  # levels (pit_range): nothing lies beyond them, and the top one holds every
  # level up to 1.
  if (any(calibration$pit > pit_range[2])) {
    level[u >= pit_range[2]] <- 1
    log_slope[u > pit_range[2]] <- -Inf
  }
  if (any(calibration$pit < pit_range[1])) {
    level[u < pit_range[1]] <- 0
    log_slope[u < pit_range[1]] <- -Inf
  }
  list(level = level, log_slope = log_slope)
}

# A calibration made before PIT values were kept shifted the quantiles of
# each fitted level by a constant; those fits keep that: their distribution
# is the one of the shifted quantiles.
old_calibration <- function(calibration) is.null(calibration$pit)

old_calibrated_curve <- function(curve, grid, calibration) {
  shift <- calibration$shift
  if (any(!is.finite(shift))) {
    stop_arg(sprintf("the calibration on %d rows is too small for the distribution at every fitted level; use `calibrated = FALSE` or calibrate again",
                     calibration$n))
  }
  widen_quantiles(sweep(curve, 2, shift, "+"), grid)
}

# An old calibration's quantiles at the fitted levels, as it gave them.
old_calibrated_quantiles <- function(curve, grid, calibration) {
  warn_infinite(!is.finite(calibration$shift), grid, calibration$n)
  widen_quantiles(sweep(curve, 2, calibration$shift, "+"), grid)
}

# Per-level shifts could make neighbouring quantiles cross. Lower levels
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

# `bad` marks the levels `p` whose calibrated quantiles are infinite.
warn_infinite <- function(bad, p, n) {
  if (!any(bad)) return(invisible())
  many <- sum(bad) > 1
  need <- ceiling(max(1 / pmin(p, 1 - p)[bad]) - 1e-6) - 1
  # A level within about 1e-308 of 0 or 1 needs more rows than any table has.
  rows <- if (is.finite(need)) sprintf("at least %s rows", format(need, scientific = FALSE, big.mark = ""))
          else "more rows than any table holds"
  warning(sprintf("%s calibration rows are too few for level%s %s: %s calibrated quantile%s infinite (finite levels need %s)",
                  format(n), if (many) "s" else "",
                  paste(format_levels(p[bad]), collapse = ", "),
                  if (many) "their" else "its", if (many) "s are" else " is", rows),
          call. = FALSE)
}

print.veltrask_calibration <- function(x, ...) {
  if (old_calibration(x)) {
    cat("conformal calibration on", x$n, "rows; shifts by level:\n")
    print(signif(x$shift, 4))
  } else {
    cat("conformal calibration of the levels on", x$n, "rows; fitted level -> level used:\n")
    print(signif(x$levels, 4))
  }
  invisible(x)
}

calibration_line <- function(calibration) {
  line <- sprintf("conformal, on %d held-out rows (predict() applies it unless `calibrated = FALSE`)",
                  calibration$n)
  # Rows whose distribution function rounded to 0 or 1: the fit's quantiles
  # were far too narrow for them, and the calibration reaches only as far as
  # double precision tells levels apart.
  far <- sum(calibration$pit < pit_range[1] | calibration$pit > pit_range[2])
  if (far == 0) return(line)
  sprintf("%s; %d of them beyond the reach of the fit's tails", line, far)
}
