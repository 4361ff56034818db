# Candidate calibrations of bench/calibration.R, each a function of a split
# `S` (the held-out rows' uncalibrated quantiles `cal_q` at the fitted
# `levels`, their responses `y_cal`, the test rows' `test_q`, the fit's
# `tails`) that returns the test rows' distribution: a stand-in fit (levels,
# tails, maybe a calibration) and a quantile matrix for
# veltrask:::predict_distribution.
pd <- veltrask:::predict_distribution
dv <- veltrask:::distribution_view

stand_in <- function(q, levels, tails, calibration = NULL) {
  list(fit = list(targets = levels, settings = list(quantiles = levels), tail_index = tails,
                  calibration = calibration), q = q)
}

conformal_rank <- function(p, n) if (p >= 0.5) ceiling((n + 1) * p - 1e-9) else floor((n + 1) * p + 1e-9)

order_stat <- function(v, k) {
  s <- sort(v)
  if (k < 1) -Inf else if (k > length(s)) Inf else s[k]
}

# The fitted levels and the tail levels with at least 5 rows beyond them.
candidate_levels <- function(levels, n) {
  extra <- c(0.001, 0.0025, 0.005, 0.01, 0.025, 0.05)
  extra <- c(extra[extra < levels[1]], 1 - extra[1 - extra > levels[length(levels)]])
  sort(unique(c(levels, extra[(n + 1) * pmin(extra, 1 - extra) >= 5])))
}

# Per-level shifts in the quantile domain, of the residuals divided by the
# row's spread^gamma (0: additive, 1: scaled by q_K - q_1), within `groups`
# groups of the spread (Mondrian); each row made non-decreasing by widening.
shift_candidate <- function(S, gamma = 0, groups = 1) {
  n <- length(S$y_cal)
  G <- candidate_levels(S$levels, n)
  qc <- dv(S$cal_q, S$levels, S$tails, G, "quantile")
  qt <- dv(S$test_q, S$levels, S$tails, G, "quantile")
  spread <- function(q) pmax(q[, ncol(q)] - q[, 1], 0.05 * stats::median(S$cal_q[, ncol(S$cal_q)] - S$cal_q[, 1]))
  wc <- spread(S$cal_q)
  wt <- spread(S$test_q)
  r <- (S$y_cal - qc) / wc^gamma
  gc <- rep(1L, n)
  gt <- rep(1L, nrow(qt))
  if (groups > 1) {
    breaks <- stats::quantile(wc, seq(0, 1, length.out = groups + 1))
    breaks[c(1, groups + 1)] <- c(-Inf, Inf)
    gc <- findInterval(wc, breaks, rightmost.closed = TRUE)
    gt <- findInterval(wt, breaks, rightmost.closed = TRUE)
  }
  out <- qt
  for (g in unique(gc)) {
    rg <- r[gc == g, , drop = FALSE]
    shift <- vapply(seq_along(G), function(k) order_stat(rg[, k], conformal_rank(G[k], nrow(rg))), 0)
    shift[!is.finite(shift)] <- 0
    rows <- gt == g
    out[rows, ] <- qt[rows, , drop = FALSE] + wt[rows]^gamma * matrix(shift, sum(rows), length(G), byrow = TRUE)
  }
  stand_in(veltrask:::widen_quantiles(out, G), G, S$tails)
}

# The map of the levels through the PIT values (the calibration of earlier
# versions): through every PIT value, or through its order statistics at the
# levels above only ("at levels").
pit_candidate <- function(S, at_levels = FALSE) {
  pit <- dv(S$cal_q, S$levels, S$tails, S$y_cal, "cdf", per_row = TRUE)[, 1]
  if (!at_levels) {
    calibration <- suppressWarnings(veltrask:::make_level_calibration(pit, S$levels))
    return(stand_in(S$test_q, S$levels, S$tails, calibration))
  }
  n <- length(pit)
  G <- candidate_levels(S$levels, n)
  u <- vapply(G, function(p) order_stat(pit, conformal_rank(p, n)), 0)
  stand_in(dv(S$test_q, S$levels, S$tails, pmin(pmax(u, 1e-12), 1 - 1e-12), "quantile"), G, S$tails)
}

# The package's own calibrations.
package_candidate <- function(S, method = "shift") {
  calibration <- veltrask:::make_calibration(S$cal_q, S$y_cal, S$levels, S$tails, method)
  stand_in(S$test_q, S$levels, S$tails, calibration)
}

# The package's shifts with the calibrated distribution taken at the
# calibration's levels alone, straight between them in the tails too (as
# before its tails followed the uncalibrated ones' curve).
levels_only_candidate <- function(S) {
  D <- package_candidate(S)
  D$fit$calibration$knots <- NULL
  D
}

# The package's shifts, with each level's unpooled shift left at 0 where the
# uncalibrated quantile's share of calibration rows at or below it is within
# one binomial standard error of the level (a level the fit already
# calibrates within the rows' own noise is not moved), then made to rise
# with the level as the package does.
within_noise_candidate <- function(S) {
  D <- package_candidate(S)
  cal <- D$fit$calibration
  at <- dv(S$cal_q, S$levels, S$tails, cal$levels, "quantile")
  n <- length(S$y_cal)
  share <- colMeans(S$y_cal <= at)
  unpooled <- vapply(seq_along(cal$levels), function(m) {
    veltrask:::conformal_value(S$y_cal - at[, m], cal$levels[m])
  }, 0)
  unpooled[abs(share - cal$levels) <= sqrt(cal$levels * (1 - cal$levels) / n)] <- 0
  cal$shift <- veltrask:::monotone_tails(cal$levels,
                                         veltrask:::rising_shifts(cal$levels, unpooled, S$levels),
                                         S$levels)
  D$fit$calibration <- cal
  D
}

# The package's shifts pooled across the tails and the fitted levels alike
# (before a tail that asks for the opposite of the body was kept from
# pulling it).
pooled_across_candidate <- function(S) {
  D <- package_candidate(S)
  cal <- D$fit$calibration
  at <- dv(S$cal_q, S$levels, S$tails, cal$levels, "quantile")
  unpooled <- vapply(seq_along(cal$levels), function(m) {
    veltrask:::conformal_value(S$y_cal - at[, m], cal$levels[m])
  }, 0)
  cal$shift <- veltrask:::monotone_tails(cal$levels, veltrask:::pool_adjacent(unpooled), S$levels)
  D$fit$calibration <- cal
  D
}

calibration_candidates <- list(
  raw = function(S) stand_in(S$test_q, S$levels, S$tails),
  `PIT map (earlier versions)` = pit_candidate,
  `PIT map at levels` = function(S) pit_candidate(S, TRUE),
  `CQR (cqr)` = function(S) package_candidate(S, "cqr"),
  `additive per level` = function(S) shift_candidate(S, 0),
  `scaled per level` = function(S) shift_candidate(S, 1),
  `half-scaled per level` = function(S) shift_candidate(S, 0.5),
  `Mondrian, 3 width groups` = function(S) shift_candidate(S, 0, 3),
  `Mondrian scaled, 5 groups` = function(S) shift_candidate(S, 1, 5),
  `pooled, at its levels only` = levels_only_candidate,
  `pooled across tails and body` = pooled_across_candidate,
  `pooled, within noise left` = within_noise_candidate,
  `pooled per level (shift)` = package_candidate
)

# CQR's interval at `level` from the held-out rows, on the test rows.
cqr_interval <- function(S, level) {
  ends <- c((1 - level) / 2, (1 + level) / 2)
  qc <- dv(S$cal_q, S$levels, S$tails, ends, "quantile")
  qt <- dv(S$test_q, S$levels, S$tails, ends, "quantile")
  score <- pmax(qc[, 1] - S$y_cal, S$y_cal - qc[, 2])
  widening <- order_stat(score, ceiling((length(S$y_cal) + 1) * level))
  cbind(qt[, 1] - widening, qt[, 2] + widening)
}

# The mean width of CQR's intervals at the level whose test coverage is
# `coverage` (found by bisection on the level): widths at the same coverage.
cqr_width_at <- function(S, coverage) {
  lo <- 0.5
  hi <- 0.999
  covered <- function(level) {
    iv <- cqr_interval(S, level)
    mean(S$y_test >= iv[, 1] & S$y_test <= iv[, 2])
  }
  for (i in 1:30) {
    mid <- (lo + hi) / 2
    if (covered(mid) < coverage) lo <- mid else hi <- mid
  }
  iv <- cqr_interval(S, hi)
  mean(iv[, 2] - iv[, 1])
}

# Local maxima of a row's density over the central 99.9% of its levels, from
# the exact mean density between neighbouring quantiles on 2000 levels.
density_modes <- function(fit, q) {
  p <- seq(0.0005, 0.9995, length.out = 2000)
  qq <- pd(fit, q, "quantile", quantiles = p)
  apply(qq, 1, function(z) {
    if (any(!is.finite(z))) return(NA_real_)
    f <- diff(p) / pmax(diff(z), 1e-300)
    f <- f[c(TRUE, abs(diff(f)) > 1e-3 * pmax(f[-1], f[-length(f)]))]
    k <- length(f)
    if (k < 3) return(1)
    sum(f[2:(k - 1)] > f[1:(k - 2)] & f[2:(k - 1)] > f[3:k]) + (f[1] > f[2]) + (f[k] > f[k - 1])
  })
}

lv400 <- (seq_len(400) - 0.5) / 400

# Coverage, width, CRPS (2 x the mean pinball loss over 400 levels of the
# whole distribution), log score, coverage of the narrowest fifth of the 90%
# intervals and density modes (on 60 rows) of a distribution of the test rows.
distribution_metrics <- function(D, y) {
  rows <- unique(round(seq(1, nrow(D$q), length.out = 60)))
  c(interval_metrics(function(level) pd(D$fit, D$q, "interval", level = level), y),
    crps = crps_400(pd(D$fit, D$q, "quantile", quantiles = lv400), y),
    log = mean(-log(pd(D$fit, D$q, "density", y = y, paired = TRUE))),
    modes = mean(density_modes(D$fit, D$q[rows, , drop = FALSE])))
}

# Coverage and mean width of the intervals `interval(level)` gives at 80%,
# 90% and 95%, the coverage of the narrowest fifth of the 90% ones and the
# shares of responses below and above those.
interval_metrics <- function(interval, y) {
  cover <- function(iv) mean(y >= iv[, 1] & y <= iv[, 2])
  iv80 <- interval(0.8)
  iv90 <- interval(0.9)
  iv95 <- interval(0.95)
  w90 <- iv90[, 2] - iv90[, 1]
  narrow <- w90 <= stats::quantile(w90, 0.2)
  c(cov80 = cover(iv80), cov90 = cover(iv90), cov95 = cover(iv95),
    w90 = mean(w90), w95 = mean(iv95[, 2] - iv95[, 1]),
    narrow90 = mean((y >= iv90[, 1] & y <= iv90[, 2])[narrow]),
    below90 = mean(y < iv90[, 1]), above90 = mean(y > iv90[, 2]))
}

# 2 x the mean pinball loss of quantiles at the 400 levels `lv400`.
crps_400 <- function(q, y) {
  u <- y - q
  2 * mean(u * matrix(lv400, nrow(u), length(lv400), byrow = TRUE) - pmin(u, 0))
}
