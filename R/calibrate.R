veltrask_calibrate <- function(fit, x, y = NULL, ..., method = c("shift", "cqr"), weights = NULL) {
  check_dots_empty(...)
  model_pointer(fit, "fit")
  method <- check_choice(method, calibration_methods, "method")
  if (!is.data.frame(x) && !is.matrix(x) && !is_dataset(x)) {
    stop_arg(sprintf("`x` must be a data frame, matrix or binned dataset of calibration rows, not %s",
                     describe_value(x)))
  }
  check_two_levels(fit$targets, "calibration")
  if (is_dataset(x)) {
    check_dataset_encoding(x, fit$encoding, "x")
    if (is.null(y) && is.null(x$y)) {
      stop_arg("`x` is a binned dataset without responses: give `y`, or make it with `y`")
    }
    y <- y %||% x$y
    weights <- weights %||% x$weights
  }
  if (is.null(y)) {
    if (is.null(fit$terms)) {
      stop_arg("`y` (the observed responses of the calibration rows) is required for a fit made from `x` and `y`")
    }
    if (!is.data.frame(x) || !all(all.vars(fit$terms[[2]]) %in% names(x))) {
      stop_arg(sprintf("`x` must be a data frame holding the response `%s` (or give `y`)", fit$response))
    }
    y <- frame_response(stats::model.frame(fit$terms, plain_times(x),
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
    keep <- weights > 0
    if (!all(keep)) x <- x[keep, , drop = FALSE]
    y <- y[keep]
    weights <- weights[keep]
  }
  # A calibration the user makes on rows of their own replaces the one the
  # fit made itself without a word; one they made before, with a message.
  if (!is.null(fit$calibration) && !identical(fit$calibration$source, "held-out") &&
      !identical(fit$calibration$source, "validation") &&
      !identical(fit$calibration$source, "out-of-fold")) {
    message("replacing the calibration this fit already had")
  }
  fit$calibration <- NULL
  pred <- unname(fitted_curve(fit, x))
  fit$calibration <- make_calibration(pred, as.double(y), model_levels(fit), fit_tails(fit),
                                      method, "rows", weights, fit_support(fit))
  # The calibration drives predictions, so the seal covers it too.
  seal_fit(fit)
}

# A calibration moves each level's quantile by a constant in the units of y:
# the calibrated quantile function of a row is
#   Q_c(p) = Q(p) + c(p)
# with c(p) given at the levels p_1 < ... < p_M of the calibration and
# straight between them. It is taken at those levels and, in the tails, at
# levels close enough for straight lines between them to follow the curved
# uncalibrated tails (calibration_knots()), with the fit's generalised-Pareto
# tails beyond p_1 and p_M (their scale from the calibrated end segments):
# the distribution of those quantiles, as R/distribution.R defines it, so
# that every view (quantiles, distribution function, density, draws, scores)
# comes from the one native definition. With no shift it is the uncalibrated
# distribution, up to the chords in the tails.
#
# c(p) is conformal: for an upper level (p >= 1/2) the ceiling((n + 1) p)-th
# smallest residual y_j - Q_j(p) of the n calibration rows, for a lower
# level the floor((n + 1) p)-th; so a new exchangeable row lies at or below
# Q_c(p) with probability at least p (upper), below it with probability at
# most p (lower). The shifts are then made non-decreasing in p
# (rising_shifts(): the fitted levels' by pooling adjacent violators, the
# tails' by moving a tail level outward where it would fall below its
# neighbour toward the body): a shift that rises with the level keeps every
# row's quantiles in order whatever its own slope (nested intervals), and
# pooling takes the noise of neighbouring order statistics out of the
# density.
#
# Method "cqr" gives each central interval one constant widening instead:
# c(p) = E(2p - 1) for p > 1/2 and -E(1 - 2p) below, E(L) the
# ceiling((n + 1) L)-th smallest of max(Q_j((1 - L) / 2) - y_j,
# y_j - Q_j((1 + L) / 2)): conformalised quantile regression's intervals at
# the calibration's levels, unpooled (a row whose ends would cross is widened
# instead, so that its intervals are never narrower than CQR's).
#
# The levels are the fitted levels and the tail levels below, each where at
# least `min_rows_beyond` rows are expected beyond it: a row, however far
# out, moves an order statistic only to its neighbour, so no quantile moves
# further than that many rows' own residuals reach.
#
# With point masses (R/support.R) the calibrated distribution is that of the
# shifted curve moved onto the support by the fit's own cells, so its
# quantiles are support points and its masses lie on the support. The shifts
# are those of the curve, from the residuals y_j - Q_j(p) as above; both
# guarantees carry over to the quantiles on the support, because moving a
# value onto the support keeps its order against every support point (a
# curve at or above y_j gives a quantile at or above y_j, one at or below y_j
# a quantile at or below it). Ties in the responses need nothing more: the
# order statistics guarantee a share at or below (upper) and strictly below
# (lower) with ties too. Tighter shifts for each side alone (a count's curve
# covers y_j from y_j - 1/2 on) cannot be one distribution: the lower levels'
# would lie a whole step above the upper levels'.
calibration_methods <- c("shift", "cqr")

calibration_tail_levels <- c(0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1)

min_rows_beyond <- 5

# The levels of a calibration on `total` rows (or weight) of a fit of the
# levels `grid`: the fitted levels and the tail levels, whose interval ends
# (80% to 99.8%) are then calibrated for any fit; those of "cqr" are
# symmetric about 1/2.
calibration_levels <- function(grid, total, method) {
  levels <- merge_levels(c(grid, calibration_tail_levels, 1 - calibration_tail_levels))
  if (method == "cqr") levels <- merge_levels(c(levels, 1 - levels))
  levels[(total + 1) * pmin(levels, 1 - levels) >= min_rows_beyond - 1e-9]
}

# The levels the calibrated distribution is defined at: the calibration's
# levels and, between those beyond the outer fitted levels, levels whose
# tail probabilities (p, or 1 - p) step by at most `tail_knot_ratio`. The
# calibrated quantile function is the uncalibrated one plus the shift, but
# the distribution is straight between its levels: in the tails, where the
# uncalibrated one is curved, chords between levels a factor r apart lose
# about ((1 + xi) log r)^2 / 24 of log score in every row they hold (a
# density that falls by r^(1 + xi) across a chord is flat along it). Between
# the tail levels alone (r of 2 to 2.5) that made calibrated wages score 0.006
# worse than uncalibrated ones with no shift at all; at 2^(1/4) the loss is a
# thousandth or two in the tails' rows.
tail_knot_ratio <- 2^(1 / 4)

calibration_knots <- function(levels, grid) {
  low <- grid[1] + 1e-12
  high <- grid[length(grid)] - 1e-12
  extra <- numeric(0)
  for (m in seq_len(length(levels) - 1)) {
    a <- levels[m]
    b <- levels[m + 1]
    tail <- if (b <= low) c(a, b) else if (a >= high) c(1 - b, 1 - a) else next
    steps <- ceiling(log(tail[2] / tail[1]) / log(tail_knot_ratio) - 1e-9)
    if (steps < 2) next
    inner <- tail[1] * (tail[2] / tail[1])^(seq_len(steps - 1) / steps)
    extra <- c(extra, if (b <= low) inner else 1 - inner)
  }
  sort(c(levels, extra))
}

# The levels a calibrated distribution is defined at; calibrations made
# before it had levels of its own are defined at their levels.
calibration_grid <- function(calibration) calibration$knots %||% calibration$levels

# Sorted levels, one of every group within 1e-9 of each other (the first
# given: 1 - 0.9 is the fitted 0.1).
merge_levels <- function(levels) {
  kept <- levels[!duplicated(round(levels * 1e9))]
  sort(kept)
}

# The fewest rows a calibration of the levels `grid` takes: two levels with
# enough rows beyond them.
min_calibration_rows <- function(grid, method) {
  total <- min_rows_beyond
  while (length(calibration_levels(grid, total, method)) < 2) total <- total + 1
  total
}

# A calibration from rows' uncalibrated quantiles `pred` (n x K, in order, on
# the response's scale) at the fitted levels `grid`, their responses `y` and
# case weights. `source` says where the rows came from.
make_calibration <- function(pred, y, grid, tails, method = "shift", source = "rows",
                             weights = NULL, support = NULL) {
  if (!is.null(weights)) weights <- weights * (length(weights) / sum(weights))
  collect_garbage(length(y), calibration_rows_collected)
  total <- if (is.null(weights)) length(y) else sum(weights)
  levels <- calibration_levels(grid, total, method)
  if (length(levels) < 2) {
    stop_arg(sprintf("calibration needs at least %d rows for this fit's levels, not %s",
                     min_calibration_rows(grid, method), format(round(total, 2))))
  }
  at <- distribution_view(pred, grid, tails, levels, "quantile")
  calibration <- list(method = method, source = source, n = length(y),
                      weight = if (!is.null(weights)) total, levels = levels,
                      shift = calibration_shifts(at, y, levels, method, weights, grid),
                      knots = calibration_knots(levels, grid))
  calibration$coverage <- calibration_coverage(pred, y, grid, tails, method, weights, support)
  structure(calibration, class = "veltrask_calibration")
}

# Rows from which a calibration collects its garbage: each level leaves a few
# copies of a column (some 40 bytes a row) behind, collected after each set
# of shifts and every `calibration_collect_every(rows)` levels, so that no
# more than 64 MB of them pile up.
calibration_rows_collected <- 2e4
calibration_collect_every <- function(rows) max(1, floor(2^26 / (40 * rows)))

# The shifts c(p) at `levels` from the rows' uncalibrated quantiles there
# (`at`, n x M) and their responses.
calibration_shifts <- function(at, y, levels, method, weights = NULL, grid = levels) {
  on.exit(collect_garbage(length(y), calibration_rows_collected))
  every <- calibration_collect_every(length(y))
  shift <- if (method == "shift") {
    vapply(seq_along(levels), function(m) {
      if (m %% every == 0) collect_garbage(length(y), calibration_rows_collected)
      conformal_value(y - at[, m], levels[m], weights)
    }, 0)
  } else {
    # An interval's widening is an upper order statistic at its coverage,
    # however narrow the interval.
    widening <- vapply(seq_along(levels), function(m) {
      p <- levels[m]
      if (p <= 0.5) return(NA_real_)
      if (m %% every == 0) collect_garbage(length(y), calibration_rows_collected)
      low <- match_level(1 - p, levels)
      conformal_value(pmax(at[, low] - y, y - at[, m]), 2 * p - 1, weights, upper = TRUE)
    }, 0)
    mirror <- vapply(levels, function(p) if (p < 0.5) match_level(1 - p, levels) else NA_integer_, 1L)
    out <- ifelse(levels > 0.5, widening, 0)
    out[levels < 0.5] <- -widening[mirror[levels < 0.5]]
    out
  }
  # CQR's widenings are kept as they are (shifted_curve() keeps each row in
  # order); the shifts are made to rise with the level.
  if (method == "cqr") shift else monotone_tails(levels, rising_shifts(levels, shift, grid), grid)
}

# Shifts made to rise with the level: the fitted levels' by pooling adjacent
# violators, and every tail level's no higher (below the fitted levels) or no
# lower (above them) than its neighbour toward the body. A tail that asks for
# the opposite of the body (an uncalibrated lower tail too heavy below a body
# too high: wages; a count's curve below zero, which the support takes to
# zero anyway) then keeps the body's shifts and its own quantiles only move
# outward, which keeps their guarantee; pooled with the body instead, it
# moved the fitted levels the wrong way (the share of zero office visits
# fell from 0.137 to 0.132 where it should have risen to 0.156).
rising_shifts <- function(levels, shift, grid) {
  low <- which(levels < grid[1] - 1e-12)
  high <- which(levels > grid[length(grid)] + 1e-12)
  body <- setdiff(seq_along(levels), c(low, high))
  out <- shift
  out[body] <- pool_adjacent(shift[body])
  for (m in rev(low)) out[m] <- min(shift[m], out[m + 1])
  for (m in high) out[m] <- max(shift[m], out[m - 1])
  out
}

# The raw distribution's density falls away from its body: in each tail, and
# from the last fitted segment on, its quantile function's slope grows
# outward. A calibrated slope Q' + c' keeps that when the shift's own slope
# c' grows outward there too; otherwise the noise of neighbouring order
# statistics would put small bumps (spurious modes) in the calibrated tails.
# So c' is made monotone there by pooling adjacent violators, weighted by the
# segments' widths, which keeps c at each region's ends.
monotone_tails <- function(levels, shift, grid) {
  m <- length(levels)
  k <- length(grid)
  if (m < 3) return(shift)
  width <- diff(levels)
  slope <- diff(shift) / width
  left <- levels[-m]
  right <- levels[-1]
  # The last fitted segment belongs to the tail's region, unless the fit has
  # only one segment.
  inner_low <- if (k > 2) grid[2] else grid[1]
  inner_high <- if (k > 2) grid[k - 1] else grid[k]
  low <- which(right <= inner_low + 1e-12)
  high <- which(left >= inner_high - 1e-12)
  if (length(low) > 1) slope[low] <- rev(pool_weighted(rev(slope[low]), rev(width[low])))
  if (length(high) > 1) slope[high] <- pool_weighted(slope[high], width[high])
  # The shift of the level where the lower region ends (or the first level)
  # stays as it was; the rest follow from the slopes.
  anchor <- if (length(low) > 0) max(low) + 1 else 1
  out <- shift[anchor] + c(0, cumsum(slope * width)) - sum((slope * width)[seq_len(anchor - 1)])
  out
}

# Weighted pooling of adjacent violators: the non-decreasing sequence closest
# to `v` in weighted least squares.
pool_weighted <- function(v, w) {
  means <- numeric(length(v))
  weights <- numeric(length(v))
  counts <- integer(length(v))
  top <- 0L
  for (i in seq_along(v)) {
    top <- top + 1L
    means[top] <- v[i]
    weights[top] <- w[i]
    counts[top] <- 1L
    while (top > 1L && means[top - 1L] > means[top]) {
      total <- weights[top - 1L] + weights[top]
      means[top - 1L] <- (weights[top - 1L] * means[top - 1L] + weights[top] * means[top]) / total
      weights[top - 1L] <- total
      counts[top - 1L] <- counts[top - 1L] + counts[top]
      top <- top - 1L
    }
  }
  rep(means[seq_len(top)], counts[seq_len(top)])
}

# The index of the level nearest p.
match_level <- function(p, levels) which.min(abs(levels - p))

# The conformal order statistic of `score` at level p: on the upper side
# (by default levels p >= 1/2) the smallest value with at least (n + 1) p rows
# at or below it, on the lower side the largest with at most (n + 1) p. A row
# counts as its weight (weights scaled to mean 1), which gives the plain ranks
# for equal weights.
conformal_value <- function(score, p, weights = NULL, upper = p >= 0.5) {
  o <- order(score)
  sorted <- score[o]
  up_to <- if (is.null(weights)) seq_along(sorted) else cumsum(weights[o])
  total <- up_to[length(up_to)]
  target <- (total + 1) * p
  tol <- 1e-9 * (total + 1)
  k <- if (upper) which(up_to >= target - tol)[1] else rev(which(up_to <= target + tol))[1]
  # Levels are only calibrated where enough rows lie beyond them; a heavy
  # row at an end can still leave no rank on one side.
  if (length(k) == 0 || is.na(k)) k <- if (upper) length(sorted) else 1L
  sorted[k]
}

# The uncalibrated curves `curve` (n x K at the fitted levels `grid`) as
# calibrated curves at the levels of the calibrated distribution
# (calibration_grid()): the uncalibrated quantile there plus the shift,
# straight between the calibration's levels. With "shift" both terms rise
# with the level, and so does their rounded sum: every row stays in order.
shifted_curve <- function(curve, grid, tails, calibration) {
  levels <- calibration_grid(calibration)
  shift <- calibration$shift
  if (length(levels) != length(calibration$levels)) {
    shift <- stats::approx(calibration$levels, shift, levels, ties = "ordered")$y
  }
  at <- distribution_view(curve, grid, tails, levels, "quantile")
  # At a fitted level the curve is its fitted quantile, as for the
  # uncalibrated distribution (whose view spreads tied quantiles down from the
  # tie's top); levels between them follow in order.
  fitted <- match(round(levels * 1e9), round(grid * 1e9))
  at[, !is.na(fitted)] <- curve[, fitted[!is.na(fitted)]]
  for (m in seq_len(ncol(at))[-1]) at[, m] <- pmax(at[, m], at[, m - 1])
  # Column by column, in place: no second matrix of the curve's size.
  for (m in seq_len(ncol(at))) at[, m] <- at[, m] + shift[m]
  out <- at
  # CQR's widenings need not rise with the level: where a row's ends would
  # cross, lower ends only move down and upper ends up, as widen_quantiles()
  # does, so each interval stays at least CQR's.
  if (identical(calibration$method, "cqr")) out <- widen_quantiles(out, levels)
  out
}

# Coverage of the central 80% and 90% intervals on the calibration rows
# themselves: uncalibrated, and calibrated with the rows cross-fitted (each
# fifth of them calibrated by the other four fifths), which estimates what new
# rows see. Fewer than five times the rows a calibration needs give no
# cross-fitted figure.
coverage_levels <- c(0.8, 0.9)

calibration_coverage <- function(pred, y, grid, tails, method, weights = NULL, support = NULL) {
  ends <- sort(c((1 - coverage_levels) / 2, (1 + coverage_levels) / 2))
  covered <- function(q, rows) {
    vapply(seq_along(coverage_levels), function(i) {
      lower <- q[, match_level((1 - coverage_levels[i]) / 2, ends)]
      upper <- q[, match_level((1 + coverage_levels[i]) / 2, ends)]
      weighted_mean(y[rows] >= lower & y[rows] <= upper, weights[rows])
    }, 0)
  }
  n <- length(y)
  raw <- covered(distribution_view(pred, grid, tails, ends, "quantile", support = support),
                 seq_len(n))
  shifted_support <- spread_support(support, grid)
  fold <- seq_len(n) %% 5
  total <- if (is.null(weights)) n else sum(weights)
  calibrated <- rep(NA_real_, length(coverage_levels))
  if (0.8 * total >= 5 * min_calibration_rows(grid, method)) {
    inside <- matrix(NA, n, length(coverage_levels))
    for (f in 0:4) {
      # The previous fifth's copies (its curve at every knot) go first.
      collect_garbage(n, calibration_rows_collected)
      rows <- which(fold == f)
      rest <- which(fold != f)
      w <- if (!is.null(weights)) weights[rest] * (length(rest) / sum(weights[rest]))
      part_total <- if (is.null(w)) length(rest) else sum(w)
      levels <- calibration_levels(grid, part_total, method)
      part <- list(method = method, levels = levels, knots = calibration_knots(levels, grid),
                   shift = calibration_shifts(distribution_view(pred[rest, , drop = FALSE], grid,
                                                                tails, levels, "quantile"),
                                              y[rest], levels, method, w, grid))
      q <- distribution_view(shifted_curve(pred[rows, , drop = FALSE], grid, tails, part),
                             part$knots, tails, ends, "quantile", support = shifted_support)
      for (i in seq_along(coverage_levels)) {
        inside[rows, i] <- y[rows] >= q[, match_level((1 - coverage_levels[i]) / 2, ends)] &
          y[rows] <= q[, match_level((1 + coverage_levels[i]) / 2, ends)]
      }
    }
    calibrated <- vapply(seq_along(coverage_levels), function(i) weighted_mean(inside[, i], weights), 0)
  }
  matrix(c(raw, calibrated), 2, byrow = TRUE,
         dimnames = list(c("uncalibrated", "calibrated"), paste0(100 * coverage_levels, "%")))
}

# What `calibrate` asks of a fit: a method, or NULL for none.
check_calibrate <- function(calibrate) {
  if (isTRUE(calibrate)) return("shift")
  if (isFALSE(calibrate)) return(NULL)
  if (is.character(calibrate) && length(calibrate) == 1 && calibrate %in% calibration_methods) {
    return(calibrate)
  }
  stop_arg(sprintf("`calibrate` must be TRUE, FALSE or one of %s, not %s",
                   paste0("\"", calibration_methods, "\"", collapse = ", "),
                   describe_value(calibrate)))
}

print.veltrask_calibration <- function(x, ...) {
  if (old_calibration(x)) {
    cat("conformal calibration on", x$n, "rows; shifts by level:\n")
    print(signif(x$shift, 4))
  } else if (level_calibration(x)) {
    cat("conformal calibration of the levels on", x$n, "rows; fitted level -> level used:\n")
    print(signif(x$levels, 4))
  } else {
    cat(sprintf("conformal calibration (%s) on %d rows; shift of the quantile by level:\n",
                x$method, x$n))
    print(signif(stats::setNames(x$shift, quantile_names(x$levels)), 4))
    if (!is.null(x$coverage)) {
      cat("coverage of the calibration rows' central intervals",
          if (anyNA(x$coverage[2, ])) "" else "(calibrated: cross-fitted)", "\n")
      print(round(x$coverage, 3))
    }
  }
  invisible(x)
}

calibration_sources <- c(rows = "rows given to veltrask_calibrate()",
                         `held-out` = "rows held out for early stopping",
                         validation = "validation rows",
                         `out-of-fold` = "out-of-fold predictions of the cross-validation")

# What print(fit) says about its calibration.
calibration_line <- function(calibration) {
  if (old_calibration(calibration) || level_calibration(calibration)) {
    line <- sprintf("conformal, on %d held-out rows (predict() applies it unless `calibrated = FALSE`)",
                    calibration$n)
    if (old_calibration(calibration)) return(line)
    # Rows whose distribution function rounded to 0 or 1: the fit's quantiles
    # were far too narrow for them.
    far <- sum(calibration$pit < pit_range[1] | calibration$pit > pit_range[2])
    if (far == 0) return(line)
    return(sprintf("%s; %d of them beyond the reach of the fit's tails", line, far))
  }
  what <- if (calibration$method == "cqr") "constant widening of each interval (cqr)" else
    "shifts of the quantiles by level"
  line <- sprintf("%s, from %d %s", what, calibration$n, calibration_sources[[calibration$source]])
  cover <- calibration$coverage
  if (is.null(cover)) return(line)
  shown <- function(v) paste(format(round(v, 3), nsmall = 3), collapse = " / ")
  sprintf("%s; their 80%% / 90%% intervals cover %s uncalibrated, %s calibrated%s",
          line, shown(cover[1, ]), if (anyNA(cover[2, ])) "(too few rows to tell)" else shown(cover[2, ]),
          if (anyNA(cover[2, ])) "" else " (cross-fitted)")
}

# A fit's own predicted distribution of the rows of `newdata`, as the scores
# take it: its quantiles at the levels that define it (the calibration's,
# for a calibrated fit) and its tail indices. The scores of a fit are then
# those of the distribution predict() gives, at every level.
fit_distribution <- function(fit, newdata, quantiles, bandwidth, tail_index) {
  if (!inherits(fit, "veltrask")) {
    stop_arg("`newdata` is only used when `pred` is a fit: a matrix of quantiles is scored as it is")
  }
  if (is.null(newdata)) stop_arg("`newdata` (the rows to score) is required when `pred` is a fit")
  given <- c(quantiles = !is.null(quantiles), bandwidth = !is.null(bandwidth),
             tail_index = !is.null(tail_index))
  if (any(given)) {
    stop_arg(sprintf("`%s` cannot be used when `pred` is a fit: its own distribution is scored",
                     names(given)[given][1]))
  }
  check_two_levels(fit$targets, "a score of the whole distribution")
  grid <- model_levels(fit)
  tails <- fit_tails(fit)
  support <- fit_support(fit)
  pred <- unname(fitted_curve(fit, newdata))
  calibration <- fit$calibration
  if (!is.null(calibration) && level_calibration(calibration)) {
    stop_arg("this fit's calibration (a map of the levels, made by an earlier version) defines no distribution of quantiles to score: calibrate it again, or score predict(fit, newdata, quantiles = <levels>)")
  }
  if (!is.null(calibration) && old_calibration(calibration)) {
    pred <- old_calibrated_curve(pred, grid, calibration)
  } else if (!is.null(calibration)) {
    pred <- shifted_curve(pred, grid, tails, calibration)
    support <- spread_support(support, grid)
    grid <- calibration_grid(calibration)
  }
  rownames(pred) <- row_labels(newdata)
  list(pred = pred, levels = grid, tails = tails, support = support)
}
