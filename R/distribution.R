# The predicted distribution of a row.
#
# A row's K predicted quantiles q_1 <= ... <= q_K at levels tau_1 < ... < tau_K
# define its quantile curve Q: straight lines between neighbouring levels, and
# flat beyond the fitted range (Q(t) = q_1 below tau_1, q_K above tau_K). The
# smoothed distribution is that of Q(U) + h * E, with U uniform on (0, 1) and E
# standard Laplace. It is a mixture of three parts:
#   weight tau_1:      Laplace(q_1, h)                    (the lower tail)
#   weight tau_K - tau_1: the curve between the fitted levels plus Laplace noise
#                      (the density the native routine evaluates)
#   weight 1 - tau_K:  Laplace(q_K, h)                    (the upper tail)
# Its density, distribution function, quantiles and draws below all describe
# this one distribution, and the distribution function at q_k tends to tau_k
# as h tends to 0.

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
                       (za - 0.5 * expm1(-za) - 0.5 * expm1(zb)) / d))
  out[rising] <- mean_value
  out
}

# P(Y <= y) for every row of `pred` (n x K, non-decreasing rows) at the n x m
# values in `y`.
smoothed_cdf <- function(pred, grid, y, h) {
  k <- length(grid)
  at <- function(j) matrix(pred[, j], nrow(y), ncol(y))
  out <- grid[1] * laplace_cdf((y - at(1)) / h) + (1 - grid[k]) * laplace_cdf((y - at(k)) / h)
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
  span <- grid[k] - grid[1]
  ends <- if (paired) cbind(pred[, 1], pred[, k]) else pred[, c(1, k), drop = FALSE]
  yy <- if (paired) matrix(y, n, 1) else matrix(y, n, length(y), byrow = TRUE)
  tails <- (grid[1] * laplace_pdf((yy - ends[, 1]) / h) +
              (1 - grid[k]) * laplace_pdf((yy - ends[, 2]) / h)) / h
  if (k < 2) return(if (paired) tails[, 1] else tails)
  middle <- if (paired) {
    paired_body_density(pred, grid, y, h)
  } else {
    .Call(predict_cde_pgb_cpp, unname(pred), as.double(grid), as.double(y), as.double(h))
  }
  out <- span * middle + tails
  if (paired) out[, 1] else out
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

# Quantiles at levels `p` of every row. Inside the fitted range the quantile
# curve (linear interpolation between the predicted quantiles); outside it the
# smoothed distribution, which needs `h`. Returns n x length(p).
curve_quantiles <- function(pred, grid, p, h = NULL) {
  k <- length(grid)
  out <- matrix(NA_real_, nrow(pred), length(p))
  for (i in seq_along(p)) {
    level <- p[i]
    if (level < grid[1] || level > grid[k]) {
      out[, i] <- tail_quantile(pred, grid, level, h)
    } else if (k == 1 || level == grid[k]) {
      out[, i] <- pred[, k]
    } else {
      j <- findInterval(level, grid)
      w <- (level - grid[j]) / (grid[j + 1] - grid[j])
      out[, i] <- pred[, j] + w * (pred[, j + 1] - pred[, j])
    }
  }
  out
}

# A level beyond the fitted range: the root of F(y) = p, found by bisection in
# a bracket that the Laplace tails guarantee, and never inside the fitted
# range (so the quantile function stays non-decreasing across its ends).
tail_quantile <- function(pred, grid, p, h) {
  k <- length(grid)
  first <- pred[, 1]
  last <- pred[, k]
  if (p < grid[1]) {
    # Every part of F is at most exp((y - q_1) / h) / 2 below q_1, and at
    # least exp((y - q_K) / h) / 2 below q_K.
    lo <- first + h * log(2 * p)
    hi <- pmin(first, last + h * log(2 * p))
  } else {
    lo <- pmax(last, first - h * log(2 * (1 - p)))
    hi <- last - h * log(2 * (1 - p))
  }
  for (step in 1:80) {
    mid <- 0.5 * (lo + hi)
    below <- smoothed_cdf(pred, grid, matrix(mid, ncol = 1), h)[, 1] < p
    below[is.na(below)] <- FALSE
    lo <- ifelse(below, mid, lo)
    hi <- ifelse(below, hi, mid)
  }
  q <- 0.5 * (lo + hi)
  q[is.na(first) | is.na(last)] <- NA_real_
  q
}

# `n` draws per row: U uniform on (0, 1) through the flat-ended curve, plus
# h times a Laplace draw. Uniforms for the levels are drawn first (row by row
# within each draw), then those for the noise, so a seed gives the same draws.
smoothed_sample <- function(pred, grid, n, h) {
  rows <- nrow(pred)
  u <- matrix(stats::runif(rows * n), rows, n)
  v <- matrix(stats::runif(rows * n), rows, n)
  out <- matrix(NA_real_, rows, n)
  for (d in seq_len(n)) {
    out[, d] <- row_curve_at(pred, grid, u[, d])
  }
  noise <- ifelse(v < 0.5, log(2 * v), -log(2 * (1 - v)))
  out + h * noise
}

# The flat-ended curve of every row at its own level u[i].
row_curve_at <- function(pred, grid, u) {
  k <- length(grid)
  rows <- seq_len(nrow(pred))
  out <- ifelse(u <= grid[1], pred[, 1], pred[, k])
  inside <- which(u > grid[1] & u < grid[k])
  if (length(inside) > 0) {
    j <- findInterval(u[inside], grid)
    w <- (u[inside] - grid[j]) / (grid[j + 1] - grid[j])
    lower <- pred[cbind(rows[inside], j)]
    upper <- pred[cbind(rows[inside], j + 1)]
    out[inside] <- lower + w * (upper - lower)
  }
  out
}

# Column names for quantiles at any level, in the style of the fitted ones.
quantile_names <- function(p) {
  paste0(formatC(100 * p, format = "fg", width = 1, digits = 7), "%")
}

# Levels read back from such names ("10%" -> 0.1).
levels_from_names <- function(names) {
  if (is.null(names) || !all(grepl("^[0-9.eE+-]+%$", names))) return(NULL)
  as.numeric(sub("%$", "", names)) / 100
}
