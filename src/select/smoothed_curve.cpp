#include "select/smoothed_curve.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kMaxSteps = 200;

}  // namespace

// The mean of F over [y - h, y + h] is the difference of E(t - X)^+ at the
// two ends over 2h; above the centre the complementary form
// 1 - (E(X - t)^+ difference) / 2h keeps the digits of levels near 1.
double smoothed_cdf_at(const Row_Curve& row, double y) {
  if (std::isnan(y)) return kNaN;
  if (y == -kInf) return 0.0;
  if (y == kInf) return 1.0;
  const double h = row.width;
  const Partial_Moments left = partial_moments(row, y - h);
  const Partial_Moments right = partial_moments(row, y + h);
  const double level = y <= row.centre ? (right.below - left.below) / (2.0 * h)
                                       : 1.0 - (left.above - right.above) / (2.0 * h);
  return std::min(std::max(level, 0.0), 1.0);
}

// log((F(y + h) - F(y - h)) / 2h); when both ends lie in one tail, the
// difference of the tail shares is taken in log space so that it stays
// finite far out.
double smoothed_log_density_at(const Row_Curve& row, double y) {
  if (std::isnan(y)) return kNaN;
  const double h = row.width;
  const std::size_t K = row.K;
  const double* tau = row.tau;
  const double lo = y - h;
  const double hi = y + h;
  double log_mass;
  if (lo >= row.q[K - 1]) {
    const double a = log_tail_share(row.xi_hi, (lo - row.q[K - 1]) / row.s_hi);
    const double b = log_tail_share(row.xi_hi, (hi - row.q[K - 1]) / row.s_hi);
    log_mass = std::log(1.0 - tau[K - 1]) + a + std::log(-std::expm1(b - a));
  } else if (hi < row.q[0]) {
    const double a = log_tail_share(row.xi_lo, (row.q[0] - hi) / row.s_lo);
    const double b = log_tail_share(row.xi_lo, (row.q[0] - lo) / row.s_lo);
    log_mass = std::log(tau[0]) + a + std::log(-std::expm1(b - a));
  } else {
    log_mass = std::log(cdf_at(row, hi) - cdf_at(row, lo));
  }
  return log_mass - std::log(2.0 * h);
}

// The root of F_s(y) = p. F_s lies between F(y - h) and F(y + h), so the
// root lies within h of the unsmoothed quantile: Newton steps on the
// density, with bisection whenever a step would leave that bracket.
double smoothed_quantile_at(const Row_Curve& row, double p) {
  if (std::isnan(p) || p < 0.0 || p > 1.0) return kNaN;
  if (p == 0.0) return -kInf;
  if (p == 1.0) return kInf;
  const double centre = quantile_at(row, p);
  const double h = row.width;
  double lo = centre - h;
  double hi = centre + h;
  double x = centre;
  // Far from zero the spacing of doubles, not the kernel, limits the digits.
  const double tolerance =
      std::max(1e-13 * h, 4.0 * std::numeric_limits<double>::epsilon() * std::fabs(centre));
  for (int step = 0; step < kMaxSteps && hi - lo > tolerance; ++step) {
    const double gap = smoothed_cdf_at(row, x) - p;
    if (gap == 0.0) return x;
    if (gap < 0.0) {
      lo = x;
    } else {
      hi = x;
    }
    const double density = std::exp(smoothed_log_density_at(row, x));
    double next = x - gap / density;
    if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
    if (std::fabs(next - x) <= tolerance) return next;
    x = next;
  }
  return x;
}
