#include "select/row_curve.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The least slope of a segment, as a share of the row's mean slope.
constexpr double kTieSlopeShare = 1e-6;
// The least slope of a tail, as a share of the row's mean slope.
constexpr double kTailSlopeShare = 0.1;

// (exp(xi L) - 1) / xi, its limit L at xi = 0.
inline double tail_growth(double xi, double L) { return xi == 0.0 ? L : std::expm1(xi * L) / xi; }

// The segment [q_j, q_{j+1}] holding y (q_0 <= y < q_{K-1}).
inline std::size_t segment_of(const Row_Curve& row, double y) {
  const auto it = std::upper_bound(row.q.begin(), row.q.end(), y);
  const std::size_t j = static_cast<std::size_t>(it - row.q.begin());
  return std::min(j == 0 ? 0 : j - 1, row.K - 2);
}

}  // namespace

void start_row_curve(const Distribution_Rows& rows, Row_Curve& row) {
  row.tau = rows.levels;
  row.K = rows.K;
  row.q.resize(rows.K);
  row.below.resize(rows.K);
  row.above.resize(rows.K);
  row.xi_lo = rows.xi_lower;
  row.xi_hi = rows.xi_upper;
}

void check_row_levels(const Distribution_Rows& rows) {
  if (rows.K < 2) throw std::invalid_argument("a distribution needs at least two levels");
  for (std::size_t k = 0; k < rows.K; ++k) {
    const double t = rows.levels[k];
    if (!(t > 0.0 && t < 1.0) || (k > 0 && !(t > rows.levels[k - 1]))) {
      throw std::invalid_argument("the levels must increase strictly within (0, 1)");
    }
  }
}

// Reads row i and spreads tied knots: every segment rises at least at slope
// delta, a 1e-6 share of the row's mean slope (of its size for a constant
// row). Narrower ties would hold too few representable numbers for the
// distribution function to find the level of a quantile within them.
// Knots move down from the top knot, so a tie's value keeps the top level of
// its tie (F(q_k) >= tau_k for every fitted quantile, as for a point mass):
// spread upward, the distribution function at a fitted median tied with the
// 40 % quantile would be 0.4, and draws at or below it 40 %.
void prepare_row(const Distribution_Rows& rows, std::size_t i, Row_Curve& row) {
  const std::size_t K = rows.K;
  const double* tau = rows.levels;
  row.finite = true;
  for (std::size_t k = 0; k < K; ++k) {
    const double v = rows.pred[i + k * rows.n];
    if (!std::isfinite(v)) row.finite = false;
    row.q[k] = v;
  }
  if (!row.finite) return;
  const double span = row.q[K - 1] - row.q[0];
  const double size = 0.5 * (std::fabs(row.q[0]) + std::fabs(row.q[K - 1]));
  double delta = kTieSlopeShare * (span > 0.0 ? span : size) / (tau[K - 1] - tau[0]);
  // Only a row of zeros (or one so small that the share underflows) needs a
  // floor; a fixed one far above the row's own scale would stretch every
  // segment of rows of a tiny response (1e-305) beyond recognition.
  if (!(delta >= std::numeric_limits<double>::min())) delta = std::numeric_limits<double>::min();
  for (std::size_t k = K - 1; k > 0; --k) {
    row.q[k - 1] = std::min(row.q[k - 1], row.q[k] - delta * (tau[k] - tau[k - 1]));
  }
  // A flat end segment (tied end quantiles) says little about the tail: the
  // tail slope is at least a tenth of the row's mean slope.
  const double floor_slope = kTailSlopeShare * (row.q[K - 1] - row.q[0]) / (tau[K - 1] - tau[0]);
  row.width = rows.smooth * (row.q[K - 1] - row.q[0]) / (tau[K - 1] - tau[0]);
  row.s_lo = tau[0] * std::max((row.q[1] - row.q[0]) / (tau[1] - tau[0]), floor_slope);
  row.s_hi = (1.0 - tau[K - 1]) *
             std::max((row.q[K - 1] - row.q[K - 2]) / (tau[K - 1] - tau[K - 2]), floor_slope);
}

// The integrals the CRPS needs, on the quantiles centred at a middle knot so
// that a large common offset does not cancel digits away.
void prepare_integrals(Row_Curve& row) {
  const std::size_t K = row.K;
  const double* tau = row.tau;
  row.centre = row.q[(K - 1) / 2];
  const double lo = tau[0];
  const double hi = 1.0 - tau[K - 1];
  const double q0 = row.q[0] - row.centre;
  const double qK = row.q[K - 1] - row.centre;
  row.below[0] = lo * (q0 - row.s_lo / (1.0 - row.xi_lo));
  for (std::size_t k = 0; k + 1 < K; ++k) {
    const double d = tau[k + 1] - tau[k];
    row.below[k + 1] = row.below[k] + d * 0.5 * ((row.q[k] - row.centre) + (row.q[k + 1] - row.centre));
  }
  row.above[K - 1] = hi * (qK + row.s_hi / (1.0 - row.xi_hi));
  for (std::size_t k = K - 1; k > 0; --k) {
    const double d = tau[k] - tau[k - 1];
    row.above[k - 1] = row.above[k] + d * 0.5 * ((row.q[k - 1] - row.centre) + (row.q[k] - row.centre));
  }
  row.mean = row.below[0] + row.above[0];
  // The integral of p Q(p) over (0, 1), piece by piece.
  double first = lo * lo * (0.5 * q0 - row.s_lo / (2.0 * (2.0 - row.xi_lo)));
  for (std::size_t k = 0; k + 1 < K; ++k) {
    const double d = tau[k + 1] - tau[k];
    const double a = row.q[k] - row.centre;
    const double b = (row.q[k + 1] - row.q[k]) / d;
    first += a * 0.5 * (tau[k + 1] * tau[k + 1] - tau[k] * tau[k]) +
             b * (tau[k] * d * d * 0.5 + d * d * d / 3.0);
  }
  first += qK * 0.5 * (1.0 - tau[K - 1] * tau[K - 1]) +
           row.s_hi * (hi / (1.0 - row.xi_hi) - hi * hi / (2.0 * (2.0 - row.xi_hi)));
  row.half_gini = 2.0 * first - row.mean;
}

double quantile_at(const Row_Curve& row, double p) {
  const double* tau = row.tau;
  const std::size_t K = row.K;
  if (std::isnan(p) || p < 0.0 || p > 1.0) return kNaN;
  if (p == 0.0) return -kInf;
  if (p == 1.0) return kInf;
  if (p < tau[0]) {
    // At a subnormal level the ratio overflows; its log does not.
    const double ratio = tau[0] / p;
    const double L = std::isinf(ratio) ? std::log(tau[0]) - std::log(p) : std::log(ratio);
    return row.q[0] - row.s_lo * tail_growth(row.xi_lo, L);
  }
  if (p > tau[K - 1]) {
    return row.q[K - 1] + row.s_hi * tail_growth(row.xi_hi, std::log((1.0 - tau[K - 1]) / (1.0 - p)));
  }
  const auto it = std::upper_bound(tau, tau + K, p);
  const std::size_t j = std::min(static_cast<std::size_t>(it - tau) - 1, K - 2);
  const double w = (p - tau[j]) / (tau[j + 1] - tau[j]);
  return row.q[j] + w * (row.q[j + 1] - row.q[j]);
}

double cdf_at(const Row_Curve& row, double y) {
  const double* tau = row.tau;
  const std::size_t K = row.K;
  if (std::isnan(y)) return kNaN;
  if (y < row.q[0]) {
    return tau[0] * std::exp(log_tail_share(row.xi_lo, (row.q[0] - y) / row.s_lo));
  }
  if (y >= row.q[K - 1]) {
    return 1.0 - (1.0 - tau[K - 1]) * std::exp(log_tail_share(row.xi_hi, (y - row.q[K - 1]) / row.s_hi));
  }
  const std::size_t j = segment_of(row, y);
  return tau[j] + (y - row.q[j]) / (row.q[j + 1] - row.q[j]) * (tau[j + 1] - tau[j]);
}

double log_density_at(const Row_Curve& row, double y) {
  const double* tau = row.tau;
  const std::size_t K = row.K;
  if (std::isnan(y)) return kNaN;
  if (y < row.q[0]) {
    const double z = (row.q[0] - y) / row.s_lo;
    return std::log(tau[0] / row.s_lo) + (1.0 + row.xi_lo) * log_tail_share(row.xi_lo, z);
  }
  if (y >= row.q[K - 1]) {
    const double z = (y - row.q[K - 1]) / row.s_hi;
    return std::log((1.0 - tau[K - 1]) / row.s_hi) + (1.0 + row.xi_hi) * log_tail_share(row.xi_hi, z);
  }
  const std::size_t j = segment_of(row, y);
  return std::log((tau[j + 1] - tau[j]) / (row.q[j + 1] - row.q[j]));
}


// E(y - X)^+ = y F(y) - integral of Q below F(y) and E(X - y)^+ =
// integral of Q above F(y) - y (1 - F(y)), in the tails in the closed forms
// of the generalised Pareto distribution, which need no subtraction.
Partial_Moments partial_moments(const Row_Curve& row, double y) {
  const double* tau = row.tau;
  const std::size_t K = row.K;
  const double yc = y - row.centre;
  Partial_Moments out{};
  if (y < row.q[0]) {
    const double z = (row.q[0] - y) / row.s_lo;
    out.level = tau[0] * std::exp(log_tail_share(row.xi_lo, z));
    out.below = out.level * row.s_lo * (1.0 + row.xi_lo * z) / (1.0 - row.xi_lo);
    out.above = (row.mean - yc) + out.below;
  } else if (y >= row.q[K - 1]) {
    const double z = (y - row.q[K - 1]) / row.s_hi;
    const double tail = (1.0 - tau[K - 1]) * std::exp(log_tail_share(row.xi_hi, z));
    out.level = 1.0 - tail;
    out.above = tail * row.s_hi * (1.0 + row.xi_hi * z) / (1.0 - row.xi_hi);
    out.below = (yc - row.mean) + out.above;
  } else {
    const std::size_t j = segment_of(row, y);
    const double p = tau[j] + (y - row.q[j]) / (row.q[j + 1] - row.q[j]) * (tau[j + 1] - tau[j]);
    const double integral_below = row.below[j] + (p - tau[j]) * 0.5 * ((row.q[j] - row.centre) + yc);
    const double integral_above =
        row.above[j + 1] + (tau[j + 1] - p) * 0.5 * (yc + (row.q[j + 1] - row.centre));
    out.level = p;
    out.below = std::max(yc * p - integral_below, 0.0);
    out.above = std::max(integral_above - yc * (1.0 - p), 0.0);
  }
  return out;
}
