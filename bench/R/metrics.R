# Accuracy of a matrix of quantile predictions q (rows x K levels tau) against
# responses y.

pinball <- function(y, q, tau) {
  d <- y - q
  mean(ifelse(d >= 0, d * tau, d * (tau - 1)))
}

# Sorts every row of a matrix with few columns (a vectorised exchange sort).
sort_rows <- function(q) {
  K <- ncol(q)
  for (i in seq_len(K - 1L)) for (j in seq(i + 1L, K)) {
    lo <- pmin(q[, i], q[, j])
    q[, j] <- pmax(q[, i], q[, j])
    q[, i] <- lo
  }
  q
}

quantile_metrics <- function(y, q, tau) {
  K <- length(tau)
  stopifnot(ncol(q) == K, nrow(q) == length(y))
  per_level <- vapply(seq_len(K), function(k) pinball(y, q[, k], tau[k]), 0)
  # CRPS of the distribution that puts mass 1/K on each (sorted) predicted
  # quantile: 2/K times the pinball losses of the sorted quantiles at the
  # midpoint levels (2i - 1) / (2K).
  qs <- sort_rows(q)
  mid <- (2 * seq_len(K) - 1) / (2 * K)
  crps <- 2 * mean(vapply(seq_len(K), function(i) pinball(y, qs[, i], mid[i]), 0))
  lo <- which.min(abs(tau - 0.1))
  hi <- which.min(abs(tau - 0.9))
  crossing <- rep(FALSE, length(y))
  for (k in seq_len(K - 1L)) crossing <- crossing | (q[, k + 1L] < q[, k])
  list(pinball = mean(per_level), pinball_by_level = per_level, crps = crps,
       coverage80 = mean(y >= q[, lo] & y <= q[, hi]),
       width80 = mean(q[, hi] - q[, lo]),
       crossing = mean(crossing))
}
