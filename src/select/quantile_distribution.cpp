/*
 * Evaluates one view of many rows' fitted quantile curves at m values each. distribution_view
 * checks the arguments and splits the rows into blocks. For each block view_block keeps one
 * Row_Curve, refilled row by row, and view_at picks the closed form to apply. Blocks write
 * disjoint rows of `out`, so they need no locking.
 */
#include "select/quantile_distribution.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "data/parallel.h"
#include "select/row_curve.h"
#include "select/smoothed_curve.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Rows per block handed to a thread.
constexpr std::size_t kRowBlock = 256;

// CRPS = E|X - y| - E|X - X'| / 2, with E|X - y| = E(y - X)^+ + E(X - y)^+.
double crps_at(const Row_Curve& row, double y) {
  if (std::isnan(y)) return kNaN;
  // At an infinite y the tail formula would multiply a zero share by infinity and give NaN.
  if (std::isinf(y)) return kInf;
  const Partial_Moments at = partial_moments(row, y);
  // Rounding can leave the difference slightly below zero, which a CRPS cannot be.
  return std::max(at.below + at.above - row.half_gini, 0.0);
}

double view_at(const Row_Curve& row, Distribution_View view, double v) {
  // The smoothed forms divide by 2 * width, so a zero width must take the plain ones.
  const bool smoothed = row.width > 0.0;
  switch (view) {
    case Distribution_View::quantile:
      return smoothed ? smoothed_quantile_at(row, v) : quantile_at(row, v);
    case Distribution_View::cdf: return smoothed ? smoothed_cdf_at(row, v) : cdf_at(row, v);
    case Distribution_View::log_density:
      return smoothed ? smoothed_log_density_at(row, v) : log_density_at(row, v);
    case Distribution_View::crps: return crps_at(row, v);
    default: return row.width;
  }
}

void view_block(const Distribution_Rows& rows, Distribution_View view, const double* values,
                std::size_t m, bool per_row, std::size_t begin, std::size_t end, double* out) {
  Row_Curve row;
  start_row_curve(rows, row);
  // Smoothed levels come from partial_moments; without fresh integrals they would use the previous
  // row's.
  const bool integrals = view == Distribution_View::crps || rows.smooth > 0.0;
  const std::size_t n = rows.n;
  for (std::size_t i = begin; i < end; ++i) {
    prepare_row(rows, i, row);
    if (!row.finite) {
      for (std::size_t r = 0; r < m; ++r) out[i + r * n] = kNaN;
      continue;
    }
    if (integrals) prepare_integrals(row);
    for (std::size_t r = 0; r < m; ++r) {
      out[i + r * n] = view_at(row, view, per_row ? values[i + r * n] : values[r]);
    }
  }
}

}  // namespace

void distribution_view(const Distribution_Rows& rows, Distribution_View view, const double* values,
                       std::size_t m, bool per_row, double* out, int32_t n_threads) {
  check_row_levels(rows);
  const bool needs_mean = view == Distribution_View::crps || rows.smooth > 0.0;
  // The mean of a tail divides by 1 - xi, so it is finite only for xi below 1.
  const double xi_max = needs_mean ? 1.0 : kInf;
  // Negated comparisons also reject NaN.
  if (!(rows.xi_lower >= 0.0 && rows.xi_lower < xi_max) ||
      !(rows.xi_upper >= 0.0 && rows.xi_upper < xi_max)) {
    throw std::invalid_argument("the tail indices must be at least 0 (and below 1 for the CRPS or smoothing)");
  }
  if (!(rows.smooth >= 0.0 && std::isfinite(rows.smooth))) {
    throw std::invalid_argument("the smoothing share must be a finite number of at least 0");
  }
  // crps_at ignores the kernel width.
  if (view == Distribution_View::crps && rows.smooth > 0.0) {
    throw std::invalid_argument("the CRPS is that of the unsmoothed distribution");
  }
  const std::size_t n = rows.n;
  // Rounds up: 600 rows make 3 blocks, the last holding rows 512 to 599.
  const int64_t blocks = static_cast<int64_t>((n + kRowBlock - 1) / kRowBlock);
  // Under 16384 outputs, such as 1000 rows at 16 values, one thread does everything.
  const int32_t threads = n * m < (1u << 14) ? 1 : n_threads;
  parallel_for(blocks, threads, [&](int64_t b) {
    const std::size_t begin = static_cast<std::size_t>(b) * kRowBlock;
    view_block(rows, view, values, m, per_row, begin, std::min(n, begin + kRowBlock), out);
  });
}
