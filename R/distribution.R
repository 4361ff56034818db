# The predicted distribution of a row, from its non-decreasing fitted
# quantiles q_1 <= ... <= q_K at the fitted levels tau_1 < ... < tau_K alone.
#
# Its quantile function Q joins the fitted quantiles by straight lines and
# continues beyond the end levels with generalised-Pareto tails,
#   Q(p) = q_K + s (((1 - tau_K) / (1 - p))^xi - 1) / xi    for p > tau_K,
# (q_K + s log((1 - tau_K) / (1 - p)) at xi = 0) and the mirror image below
# tau_1, where s is (1 - tau_K) times the slope of the last segment, so that Q
# and its slope are continuous at the end levels, and xi >= 0 is the fit's
# tail index of that side (0, an exponential tail, for fits that have none).
# (Where an end segment is nearly flat, its slope is raised to a tenth of the
# row's mean slope: tied end quantiles say little about the tail.)
# Quantiles, distribution function, density, draws, intervals, PIT and scores
# are all closed forms of this one Q, computed natively
# (src/select/quantile_distribution.cpp). Tied quantiles are spread down
# from the tie's top to a minimal slope there, so that every density is finite
# and the distribution function at a tied fitted quantile is the tie's top level.

# The native views: 0 quantile, 1 distribution function, 2 log density, 3 CRPS,
# 4 the half-width of the smoothing kernel of each row.
distribution_codes <- c(quantile = 0L, cdf = 1L, log_density = 2L, crps = 3L, kernel_width = 4L,
                        mass = 5L, log_score = 6L)

# One view of every row of `pred` (n x K, non-decreasing rows) at the values
# `values`: a vector shared by every row, or with `per_row` an n x m matrix.
# With `smooth` > 0, of the distribution smoothed by a uniform kernel whose
# half-width is that share of the row's mean slope (q_K - q_1) / (tau_K - tau_1).
# With a `support` record (R/support.R), of the distribution with point
# masses on it; "mass" and "log_score" (log mass at a support point, log
# density elsewhere) are views of those only, 0 and the log density without.
distribution_view <- function(pred, grid, tails, values, view, per_row = FALSE, smooth = 0,
                              support = NULL) {
  # The native side reads the values only: names and dimnames may stay.
  if (!is.double(pred)) storage.mode(pred) <- "double"
  # No rows give no values, in as many columns as asked for (the native side
  # cannot tell the columns of an empty per-row matrix).
  if (per_row && nrow(pred) == 0) return(matrix(numeric(0), 0, NCOL(values)))
  if (!is.null(support)) {
    return(.Call(C_discrete_distribution, pred, as.double(grid), as.double(tails),
                 as.double(values), per_row, distribution_codes[[view]], native_support(support)))
  }
  if (view == "mass") {
    return(matrix(0, nrow(pred), if (per_row) NCOL(values) else length(values)))
  }
  if (view == "log_score") view <- "log_density"
  .Call(C_distribution, pred, as.double(grid), c(as.double(tails), as.double(smooth)),
        as.double(values), per_row, distribution_codes[[view]])
}

check_smooth <- function(smooth) {
  if (is.null(smooth)) return(0)
  check_number(smooth, "smooth", 0, 10)
}

# The levels of a fit's distribution. The model keeps its levels in single
# precision; levels the user chose, and levels k / (K + 1), are taken at their
# double value, so that the distribution function at the fitted 10% quantile
# is 0.1, not 0.1 + 1.5e-9.
model_levels <- function(object) {
  if (!is.null(object$settings$quantiles)) return(as.double(object$settings$quantiles))
  grid <- object$targets
  k <- length(grid)
  even <- grid_levels(k)
  if (all(abs(grid - even) <= 1e-7)) even else grid
}

# The tail indices (lower, upper) a fit's distribution uses.
fit_tails <- function(object) {
  tails <- object$tail_index
  if (is.null(tails)) default_tail_index else tails
}

# Fits saved before tail indices were estimated have exponential tails.
default_tail_index <- c(lower = 0, upper = 0)

# The least slope of a tail as a share of the row's mean slope (as natively).
tail_slope_share <- 0.1

# The largest tail index the package uses: at 1 the mean and the CRPS would be
# infinite.
max_tail_index <- 0.9

check_tail_index <- function(tail_index) {
  if (!is.numeric(tail_index) || !length(tail_index) %in% 1:2 || anyNA(tail_index) ||
      any(tail_index < 0 | tail_index > max_tail_index)) {
    stop_arg(sprintf("`tail_index` must be one or two numbers (lower, upper tail) in [0, %s], not %s",
                     format(max_tail_index), describe_value(tail_index)))
  }
  rep_len(as.double(tail_index), 2)
}

# A distribution needs a slope: at least two fitted levels.
check_two_levels <- function(grid, what) {
  if (length(grid) < 2) {
    stop_arg(sprintf("%s needs a distribution, and a fit of a single level (%s) has none: refit with two or more levels",
                     what, format(grid)))
  }
}

# Tail indices estimated from the training rows: the responses beyond each
# end quantile, in units of that side's tail scale, are the excesses of a
# generalised Pareto distribution of scale 1 under the model; xi is their
# maximum-likelihood value in [0, max_tail_index]. Needs 50 such rows on a
# side; with fewer that side stays exponential. `pred` holds every row's
# quantiles in order, on the scale of `y`. With case weights a row counts as
# its weight relative to the mean weight, as it did in the fit: the rows
# beyond a weighted end quantile are its level's share of the weight, not of
# the rows, and counted unweighted they would make a light tail look heavy.
# Also returns how many rows (or how much weight) lay beyond each end, so
# that a side left exponential for want of rows can say so.
estimate_tail_index <- function(pred, grid, y, weights = NULL) {
  k <- length(grid)
  if (k < 2 || nrow(pred) == 0) {
    return(list(index = default_tail_index, beyond = c(lower = 0, upper = 0)))
  }
  if (!is.null(weights)) weights <- weights / mean(weights)
  least <- tail_slope_share * (pred[, k] - pred[, 1]) / (grid[k] - grid[1])
  slope_low <- pmax((pred[, 2] - pred[, 1]) / (grid[2] - grid[1]), least)
  slope_high <- pmax((pred[, k] - pred[, k - 1]) / (grid[k] - grid[k - 1]), least)
  z_low <- (pred[, 1] - y) / (grid[1] * slope_low)
  z_high <- (y - pred[, k]) / ((1 - grid[k]) * slope_high)
  list(index = c(lower = tail_mle(z_low, weights), upper = tail_mle(z_high, weights)),
       beyond = c(lower = tail_mass(z_low, weights), upper = tail_mass(z_high, weights)))
}

# The fewest rows (or weight) beyond an end quantile a tail index is estimated from.
tail_min_rows <- 50

tail_mass <- function(z, weights = NULL) {
  beyond <- is.finite(z) & z > 0
  if (is.null(weights)) sum(beyond) else sum(weights[beyond])
}

# The training rows the tail indices are estimated from: all of them up to
# `max_tail_rows`, else that many evenly spaced.
max_tail_rows <- 50000

tail_sample <- function(n) {
  if (n <= max_tail_rows) return(seq_len(n))
  unique(round(seq(1, n, length.out = max_tail_rows)))
}

tail_mle <- function(z, weights = NULL) {
  beyond <- is.finite(z) & z > 0
  z <- z[beyond]
  if (is.null(weights)) {
    if (length(z) < tail_min_rows) return(0)
    loglik <- function(xi) if (xi == 0) -sum(z) else -(1 / xi + 1) * sum(log1p(xi * z))
  } else {
    w <- weights[beyond]
    if (sum(w) < tail_min_rows) return(0)
    loglik <- function(xi) if (xi == 0) -sum(w * z) else -(1 / xi + 1) * sum(w * log1p(xi * z))
  }
  best <- stats::optimize(loglik, c(0, max_tail_index), maximum = TRUE, tol = 1e-4)
  xi <- if (best$objective > loglik(0)) best$maximum else 0
  round(xi, 4)
}

# Column names for quantiles at any level, as quantile() names them; a level
# so small that its seven digits would follow a long run of zeros (down to
# hundreds of them at subnormal levels) is written with an exponent.
quantile_names <- function(p) {
  percent <- 100 * p
  tiny <- !is.na(percent) & percent > 0 & percent < 1e-10
  out <- formatC(percent, format = "fg", width = 1, digits = 7)
  out[tiny] <- formatC(percent[tiny], format = "g", width = 1, digits = 7)
  paste0(out, "%")
}

# Levels for messages, each with four significant digits of its distance to
# the nearer end: 1 - 1e-6 reads 0.999999, not 1 (or 1e+00 beside a tiny one).
format_levels <- function(p) {
  digits <- 4 + pmax(0, floor(-log10(pmin(p, 1 - p))))
  digits[!is.finite(digits)] <- 17
  vapply(seq_along(p), function(i) format(p[i], digits = min(digits[i], 17)), "")
}

# Levels read back from such names ("10%" -> 0.1). Names keep seven digits,
# so "14.28571%" of a fit of the levels k / 7 is read as that grid itself:
# scores of a fit's quantiles then describe the distribution predict() gives.
levels_from_names <- function(names) {
  if (is.null(names) || !all(grepl("^[0-9.eE+-]+%$", names))) return(NULL)
  levels <- as.numeric(sub("%$", "", names)) / 100
  even <- grid_levels(length(levels))
  if (isTRUE(all(abs(levels - even) <= 1e-8 * pmax(1, 100 * even)))) even else levels
}

# Refuses a result of `n_values` doubles (times `copies` for the working
# copies) that would not fit in the memory the machine has free; results
# below 2 GB always pass. `available_memory()` is Inf where the system does
# not say, so only a request it can size is refused.
check_result_memory <- function(n_values, what, remedy, copies = 2) {
  bytes <- 8 * as.double(n_values) * copies
  available <- available_memory()
  if (bytes > 2^31 && bytes > 0.8 * available) {
    stop_arg(sprintf("%s would need about %s of memory (%s available); %s",
                     what, format_bytes(bytes), format_bytes(available), remedy))
  }
  invisible(bytes)
}
