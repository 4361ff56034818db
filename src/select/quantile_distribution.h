// The predicted distribution of a row, defined by its fitted quantiles alone,
// in closed form and double precision.
//
// Row i's quantiles q_0 <= ... <= q_{K-1} at the ascending levels tau (K >= 2)
// stand at pred[i + k * n]. The quantile function Q joins them by straight
// lines; below tau_0 and above tau_{K-1} it continues with generalised-Pareto
// tails whose scale makes Q' continuous at the end levels:
//   Q(p) = q_{K-1} + s_hi H(xi_hi, log((1 - tau_{K-1}) / (1 - p)))  for p > tau_{K-1},
//   Q(p) = q_0 - s_lo H(xi_lo, log(tau_0 / p))                        for p < tau_0,
// with H(xi, L) = (exp(xi L) - 1) / xi (L when xi = 0), s_hi = (1 - tau_{K-1})
// times the slope of the last segment and s_lo = tau_0 times that of the first
// (each at least a tenth of the row's mean slope, so that a flat end does not
// make a tail of no width).
// A segment that does not rise (tied quantiles) would be an atom without a
// density; its knots are spread down from its top knot to a minimal slope, a
// 1e-6 share of the row's mean slope (see `prepare_row`), so that every view
// stays finite, F(Q(p)) = p holds everywhere and F at a tied fitted quantile
// is the tie's top level.
//
// With `smooth` > 0 the distribution is smoothed: a uniform kernel of
// half-width h = smooth * (q_{K-1} - q_0) / (tau_{K-1} - tau_0), a share of
// the row's own spread, is added to it, so F_s(y) is the mean of F over
// [y - h, y + h] (in closed form through the partial expectations) and its
// density (F(y + h) - F(y - h)) / 2h is continuous. Quantiles, distribution
// function and density are then those of the smoothed distribution.
// (Every tail index must stay below 1 for the partial expectations.)
#pragma once

#include <cstddef>
#include <cstdint>

enum class Distribution_View : int32_t {
  quantile = 0,     // values are levels in [0, 1]
  cdf = 1,          // values are responses
  log_density = 2,  // values are responses
  crps = 3,         // values are responses; needs xi < 1 and no smoothing
  kernel_width = 4  // one value per row (m = 1): the smoothing kernel's half-width
};

struct Distribution_Rows {
  const double* pred;    // n x K, column-major
  std::size_t n;
  std::size_t K;         // at least 2
  const double* levels;  // K ascending levels in (0, 1)
  double xi_lower;       // tail indices, in [0, 1)
  double xi_upper;
  double smooth = 0.0;   // kernel half-width as a share of the row's mean slope
};

// Fills `out` (n x m, column-major) with the view of every row at m values.
// With `per_row` the values form an n x m matrix (row i's value r at
// values[i + r * n]); otherwise every row takes the same m values. A row with
// a non-finite quantile gives NaN. Rows are shared out over up to `n_threads`
// threads; each output is computed by one thread in a fixed order.
void distribution_view(const Distribution_Rows& rows, Distribution_View view, const double* values,
                       std::size_t m, bool per_row, double* out, int32_t n_threads = 1);
