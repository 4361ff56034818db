# The predicted distribution smoothed by Laplace noise of one global scale h:
# what predict() and the scores give when a `bandwidth` is asked for.
#
# A row's K predicted quantiles q_1 <= ... <= q_K at levels tau_1 < ... < tau_K
# define its quantile curve: straight lines between neighbouring levels,
# continued beyond the end levels by exponential tails. A draw is the curve at
# a uniform level plus Laplace noise of scale h:
#   weight tau_1:         q_1 - s_1 X + h E, X standard exponential (lower tail)
#   weight tau_K - tau_1: Q(U) + h E, U uniform on [tau_1, tau_K], E standard
#                         Laplace (the density the native routine evaluates)
#   weight 1 - tau_K:     q_K + s_K X + h E                        (upper tail)
# The tail scales continue the density of the curve's end segments
# (s_1 = tau_1 (q_2 - q_1) / (tau_2 - tau_1), likewise at the top; 0 for a
# single level, which makes the distribution Laplace). The whole curve is smoothed by the same noise,
# so the density is continuous, the distribution function at q_k tends to
# tau_k as h tends to 0, and quantiles beyond the fitted levels decay like an
# exponential tail. Density, distribution function, quantiles and draws below
# all describe this one distribution.

# Standard Laplace distribution function; a NaN argument stays NaN.
laplace_cdf <- function(z) {
  half_tail <- 0.5 * exp(-abs(z))
  ifelse(z >= 0, 1 - half_tail, half_tail)
}

laplace_pdf <- function(z) 0.5 * exp(-abs(z))

# Mean of the Laplace distribution function over [zb, za] (za >= zb), written
# so that no branch subtracts two nearly equal numbers: an antiderivative is
# M(z) = z + exp(-z) / 2 for z >= 0 and exp(z) / 2 below.
laplace_cdf_mean <- function(za, zb) {
  d <- za - zb
  out <- laplace_cdf(za)
  rising <- which(d > 0)
  if (length(rising) == 0) return(out)
  za <- za[rising]
  zb <- zb[rising]
  d <- d[rising]
  small <- d < 1
  # exp(-za) * expm1(d) is exp(-zb) - exp(-za) without the cancellation.
  upper_gap <- ifelse(small, exp(-za) * expm1(d), exp(-zb) - exp(-za))
  lower_gap <- ifelse(small, exp(zb) * expm1(d), exp(za) - exp(zb))
  mean_value <- ifelse(zb >= 0, 1 - 0.5 * upper_gap / d,
                ifelse(za < 0, 0.5 * lower_gap / d,
                       (za + 0.5 * expm1(-za) - 0.5 * expm1(zb)) / d))
  out[rising] <- mean_value
  out
}

# The scales of the lower and upper tails of every row.
tail_scales <- function(pred, grid, h) {
  k <- length(grid)
  if (k < 2) return(list(lower = rep(0, nrow(pred)), upper = rep(0, nrow(pred))))
  lower <- grid[1] * (pred[, 2] - pred[, 1]) / (grid[2] - grid[1])
  upper <- (1 - grid[k]) * (pred[, k] - pred[, k - 1]) / (grid[k] - grid[k - 1])
  list(lower = pmax(lower, 0), upper = pmax(upper, 0))
}

# s X + h E (X standard exponential, E standard Laplace, s >= 0, h > 0) has,
# with M = max(s, h), a = |1/h - 1/s| and g = (1 - e^(-v a)) / a (g = v when
# s = h), at v >= 0 the survival function
#   e^(-v/M) (1 + g / M) / 2 + s e^(-v/s) / (2 (s + h))
# and the density e^(-v/M) g / (2 s h) + e^(-v/s) / (2 (s + h)); below 0 the
# distribution function h e^(v/h) / (2 (s + h)) and the density
# e^(v/h) / (2 (s + h)). Written this way nothing overflows or cancels, for s
# close to h as for s near 0 (a flat end of the curve, where the tail is the
# Laplace noise alone; s is kept a hair above 0 for that).
exp_laplace_parts <- function(v, s, h) {
  s <- rep_len(pmax(s, 1e-9 * h), length(v))  # one value per element of v, even infinite ones
  big <- pmax(s, h)
  a <- abs(1 / h - 1 / s)
  up <- pmax(v, 0)
  g <- up
  apart <- a > 0
  g[apart] <- -expm1(-up[apart] * a[apart]) / a[apart]
  list(s = s, big = big, g = g, up = up, down = pmin(v, 0), above = v >= 0)
}

# With a bandwidth far from 1 the products s h and quotients 1 / s leave
# double precision (s can be 1e-9 h); the distribution is then taken in units
# of h, where it is the same. A tail so much wider than h that s / h leaves
# double precision too is its exponential alone (the noise adds nothing).
far_scale <- function(h) h < 1e-100 || h > 1e100

sharp_tail <- function(v, s, h) rep_len(!is.na(s) & s / h > 1e300, length(v))

exp_laplace_survival <- function(v, s, h) {
  if (far_scale(h)) {
    out <- exp_laplace_survival(v / h, s / h, 1)
    sharp <- sharp_tail(v, s, h)
    s <- rep_len(s, length(v))
    out[sharp] <- ifelse(v[sharp] >= 0, exp(-v[sharp] / s[sharp]), 1)
    return(out)
  }
  p <- exp_laplace_parts(v, s, h)
  above <- exp(-p$up / p$big) * (1 + p$g / p$big) / 2 + p$s * exp(-p$up / p$s) / (2 * (p$s + h))
  ifelse(p$above, above, 1 - h * exp(p$down / h) / (2 * (p$s + h)))
}

exp_laplace_cdf <- function(v, s, h) 1 - exp_laplace_survival(v, s, h)

exp_laplace_density <- function(v, s, h) {
  if (far_scale(h)) {
    out <- exp_laplace_density(v / h, s / h, 1) / h
    sharp <- sharp_tail(v, s, h)
    s <- rep_len(s, length(v))
    out[sharp] <- ifelse(v[sharp] >= 0, exp(-v[sharp] / s[sharp]) / s[sharp], 0)
    return(out)
  }
  p <- exp_laplace_parts(v, s, h)
  above <- exp(-p$up / p$big) * p$g / (2 * p$s * h) + exp(-p$up / p$s) / (2 * (p$s + h))
  ifelse(p$above, above, exp(p$down / h) / (2 * (p$s + h)))
}

# P(Y <= y) for every row of `pred` (n x K, non-decreasing rows) at the n x m
# values in `y`.
smoothed_cdf <- function(pred, grid, y, h) {
  k <- length(grid)
  at <- function(j) matrix(pred[, j], nrow(y), ncol(y))
  scale <- tail_scales(pred, grid, h)
  lower <- matrix(scale$lower, nrow(y), ncol(y))
  upper <- matrix(scale$upper, nrow(y), ncol(y))
  # The lower tail is the mirror image of an upper one.
  out <- grid[1] * exp_laplace_survival(at(1) - y, lower, h) +
    (1 - grid[k]) * exp_laplace_cdf(y - at(k), upper, h)
  for (j in seq_len(k - 1)) {
    mean_value <- laplace_cdf_mean((y - at(j)) / h, (y - at(j + 1)) / h)
    out <- out + (grid[j + 1] - grid[j]) * mean_value
  }
  out
}

# The density of the same distribution at the n x m values in `y`. The middle
# part is the native density; with one value per row (`paired`) it is
# evaluated here by the same formula, term by term in the same order.
smoothed_density <- function(pred, grid, y, h, paired = FALSE) {
  k <- length(grid)
  n <- nrow(pred)
  yy <- if (paired) matrix(y, n, 1) else matrix(y, n, length(y), byrow = TRUE)
  tails <- tail_density(pred, grid, yy, h)
  if (k < 2) return(if (paired) tails[, 1] else tails)
  middle <- if (paired) {
    paired_body_density(pred, grid, y, h)
  } else {
    .Call(predict_cde_pgb_cpp, unname(pred), as.double(grid), as.double(y), as.double(h))
  }
  out <- (grid[k] - grid[1]) * middle + tails
  if (paired) out[, 1] else out
}

# What the two tails add to the density at the n x m values in `yy`.
tail_density <- function(pred, grid, yy, h) {
  k <- length(grid)
  scale <- tail_scales(pred, grid, h)
  grid[1] * exp_laplace_density(pred[, 1] - yy, scale$lower, h) +
    (1 - grid[k]) * exp_laplace_density(yy - pred[, k], scale$upper, h)
}

paired_body_density <- function(pred, grid, y, h) {
  inv <- 1 / h
  u <- y * inv
  total <- numeric(length(y))
  for (j in seq_len(length(grid) - 1)) {
    p <- pred[, j]
    q <- pred[, j + 1]
    step <- grid[j + 1] - grid[j]
    a <- inv * p
    rising <- !is.na(p) & !is.na(q) & q > p
    term <- exp(-abs(u - a)) * ((inv * step) * 0.5)
    b <- inv * q[rising]
    term[rising] <- (step / (q[rising] - p[rising])) *
      (laplace_cdf(u[rising] - a[rising]) - laplace_cdf(u[rising] - b))
    total <- total + term
  }
  total * (1 / (grid[length(grid)] - grid[1]))
}

# Quantiles of the smoothed distribution at levels `p` (n x length(p)): the
# roots of F(y) = p.
smoothed_quantiles <- function(pred, grid, p, h) {
  out <- matrix(NA_real_, nrow(pred), length(p))
  for (i in seq_along(p)) out[, i] <- tail_quantile(pred, grid, p[i], h)
  out
}

# The root of F(y) = p at one level p, for every row. A bracket is found
# by stepping away from the end quantile in doubling steps until F is on
# either side of p; then Newton steps on the density, with bisection
# whenever a step would leave the bracket.
tail_quantile <- function(pred, grid, p, h) {
  k <- length(grid)
  scale <- tail_scales(pred, grid, h)
  cdf_at <- function(x) smoothed_cdf(pred, grid, matrix(x, ncol = 1), h)[, 1]
  if (p < grid[1]) {
    start <- pred[, 1]
    step <- scale$lower + h
    tolerance <- 1e-13 * (abs(pred[, 1]) + scale$lower)
  } else {
    start <- pred[, k]
    step <- scale$upper + h
    tolerance <- 1e-13 * (abs(pred[, k]) + scale$upper)
  }
  lo <- start - step
  hi <- start + step
  for (i in 1:200) {
    low_high <- !is.na(lo) & cdf_at(lo) > p
    high_low <- !is.na(hi) & cdf_at(hi) < p
    if (!any(low_high | high_low)) break
    step <- 2 * step
    lo <- ifelse(low_high, lo - step, lo)
    hi <- ifelse(high_low, hi + step, hi)
  }
  x <- 0.5 * (lo + hi)
  # A row stops once it has converged, not when the last row with it does:
  # its quantile then does not depend on the rows predicted with it (nor on
  # the chunks a large prediction is made in).
  active <- seq_along(x)
  for (step in 1:100) {
    a <- active
    rows <- pred[a, , drop = FALSE]
    gap <- smoothed_cdf(rows, grid, matrix(x[a], ncol = 1), h)[, 1] - p
    below <- !is.na(gap) & gap < 0
    lo[a] <- ifelse(below, x[a], lo[a])
    hi[a] <- ifelse(below, hi[a], x[a])
    newton <- x[a] - gap / smoothed_density(rows, grid, x[a], h, paired = TRUE)
    inside <- !is.na(newton) & newton >= lo[a] & newton <= hi[a]
    moved <- ifelse(inside, newton, 0.5 * (lo[a] + hi[a]))
    done <- is.na(moved) | abs(moved - x[a]) <= tolerance[a]
    x[a] <- moved
    active <- a[!done]
    if (length(active) == 0) break
  }
  x
}

# `n` draws per row: the curve at a uniform level U (below tau_1 the lower
# tail at its own level, q_1 + s_1 log(U / tau_1), above tau_K the upper tail)
# plus h times a Laplace draw. All the levels
# are drawn first, then all the noise (used or not), so a seed gives the same
# draws.
smoothed_sample <- function(pred, grid, n, h) {
  rows <- nrow(pred)
  k <- length(grid)
  u <- matrix(stats::runif(rows * n), rows, n)
  v <- matrix(stats::runif(rows * n), rows, n)
  noise <- h * ifelse(v < 0.5, log(2 * v), -log(2 * (1 - v)))
  scale <- tail_scales(pred, grid, h)
  out <- matrix(NA_real_, rows, n)
  for (d in seq_len(n)) {
    level <- u[, d]
    low <- level < grid[1]
    high <- level > grid[k]
    middle <- !low & !high
    out[low, d] <- pred[low, 1] + scale$lower[low] * log(level[low] / grid[1])
    out[high, d] <- pred[high, k] - scale$upper[high] * log((1 - level[high]) / (1 - grid[k]))
    out[middle, d] <- row_curve_at(pred[middle, , drop = FALSE], grid, level[middle])
    out[, d] <- out[, d] + noise[, d]
  }
  out
}

# The curve of every row at its own level u[i], within the fitted levels.
row_curve_at <- function(pred, grid, u) {
  k <- length(grid)
  if (k == 1) return(pred[, 1])
  j <- pmin(findInterval(u, grid), k - 1)
  w <- (u - grid[j]) / (grid[j + 1] - grid[j])
  rows <- seq_len(nrow(pred))
  lower <- pred[cbind(rows, j)]
  upper <- pred[cbind(rows, j + 1)]
  lower + w * (upper - lower)
}
