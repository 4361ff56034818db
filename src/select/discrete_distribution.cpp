#include "select/discrete_distribution.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "data/parallel.h"
#include "select/row_curve.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::size_t kRowBlock = 256;
// An atom's cell reaches at least this share of the row's spread below it,
// twice the widest a tie of its quantiles is spread (see prepare_row).
constexpr double kAtomSpreadShare = 2e-6;
// The most lattice points between a row's end quantiles the CRPS steps through.
constexpr double kMaxSteps = 1e7;

// B_2k / (2k)! for k = 1, ..., 10.
constexpr double kBernoulliOverFactorial[10] = {
    (1.0 / 6.0) / 2.0,
    (-1.0 / 30.0) / 24.0,
    (1.0 / 42.0) / 720.0,
    (-1.0 / 30.0) / 40320.0,
    (5.0 / 66.0) / 3628800.0,
    (-691.0 / 2730.0) / 479001600.0,
    (7.0 / 6.0) / 87178291200.0,
    (-3617.0 / 510.0) / 20922789888000.0,
    (43867.0 / 798.0) / 6402373705728000.0,
    (-174611.0 / 330.0) / 2432902008176640000.0};

// How far an atom's cell reaches below and above it in one row.
struct Atom_Reach {
  double below = 0.0;
  double above = 0.0;
};

struct Cell {
  bool found = false;
  double point = 0.0;
  double lo = 0.0;  // the cell is (lo, hi]; either end may be infinite
  double hi = 0.0;
};

// F_c and 1 - F_c, the latter without cancellation in the upper tail.
double cdf_c(const Row_Curve& row, double y) {
  if (y == -kInf) return 0.0;
  if (y == kInf) return 1.0;
  return cdf_at(row, y);
}

double survival_c(const Row_Curve& row, double y) {
  if (y == kInf) return 0.0;
  if (y == -kInf) return 1.0;
  const std::size_t K = row.K;
  if (y >= row.q[K - 1]) {
    return (1.0 - row.tau[K - 1]) * std::exp(log_tail_share(row.xi_hi, (y - row.q[K - 1]) / row.s_hi));
  }
  return 1.0 - cdf_at(row, y);
}

// The mass F_c(hi) - F_c(lo), from the survival function above the middle
// knot so that small masses far in the upper tail keep their digits.
double cell_mass(const Row_Curve& row, const Cell& c) {
  if (c.lo >= row.q[(row.K - 1) / 2]) return std::max(survival_c(row, c.lo) - survival_c(row, c.hi), 0.0);
  return std::max(cdf_c(row, c.hi) - cdf_c(row, c.lo), 0.0);
}

// The cell of `y`, if one holds it (lattices and points always have one).
// The curve at a level where the spread is taken: its knot there when the
// level is one, so that the fitted levels' ends read their own knots.
double spread_at(const Row_Curve& row, double level, bool high) {
  if (std::isnan(level)) return high ? row.q[row.K - 1] : row.q[0];
  const double* tau = row.tau;
  const double* at = std::lower_bound(tau, tau + row.K, level);
  if (at != tau + row.K && *at == level) return row.q[static_cast<std::size_t>(at - tau)];
  return quantile_at(row, level);
}

Atom_Reach atom_reach(const Row_Curve& row, const Discrete_Support& s) {
  Atom_Reach r;
  if (s.kind != Support_Kind::atoms) return r;
  const double spread = spread_at(row, s.spread_high, true) - spread_at(row, s.spread_low, false);
  r.above = s.tolerance + s.share * spread;
  r.below = s.tolerance + std::max(s.share, kAtomSpreadShare) * spread;
  return r;
}

Cell cell_of(const Discrete_Support& s, const Atom_Reach& reach, double y) {
  Cell c;
  if (std::isnan(y)) return c;
  if (s.kind == Support_Kind::lattice) {
    if (std::isinf(y)) {
      if (y < 0 && s.starts_at_origin) {
        c.found = true;
        c.point = s.origin;
        c.lo = -kInf;
        c.hi = s.origin + 0.5 * s.spacing;
      }
      return c;
    }
    double j = std::ceil((y - s.origin) / s.spacing - 0.5);
    if (s.starts_at_origin && j < 0.0) j = 0.0;
    c.found = true;
    c.point = s.origin + j * s.spacing;
    c.lo = (s.starts_at_origin && j == 0.0) ? -kInf : c.point - 0.5 * s.spacing;
    c.hi = c.point + 0.5 * s.spacing;
    return c;
  }
  const double* p = s.points;
  const std::size_t m = s.m;
  if (s.kind == Support_Kind::points) {
    // The first point whose cell's upper end (the midpoint to the next) is at
    // or above y.
    std::size_t lo = 0, hi = m - 1;
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (0.5 * (p[mid] + p[mid + 1]) >= y) hi = mid; else lo = mid + 1;
    }
    c.found = true;
    c.point = p[lo];
    c.lo = lo == 0 ? -kInf : 0.5 * (p[lo - 1] + p[lo]);
    c.hi = lo + 1 == m ? kInf : 0.5 * (p[lo] + p[lo + 1]);
    return c;
  }
  const double above = reach.above;
  const double below = reach.below;
  // The first atom whose cell's upper end is at or above y.
  const auto upper_end = [&](std::size_t j) {
    return (s.ceiling && j + 1 == m) ? kInf : p[j] + above;
  };
  std::size_t lo = 0, hi = m;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (upper_end(mid) >= y) hi = mid; else lo = mid + 1;
  }
  if (lo == m) return c;
  const double cell_lo = (s.floor && lo == 0) ? -kInf : p[lo] - below;
  if (!(y > cell_lo)) return c;
  c.found = true;
  c.point = p[lo];
  // Cells of close atoms meet halfway.
  c.lo = lo > 0 ? std::max(cell_lo, std::min(upper_end(lo - 1), 0.5 * (p[lo - 1] + p[lo]))) : cell_lo;
  c.hi = upper_end(lo);
  return c;
}

double discrete_quantile(const Row_Curve& row, const Discrete_Support& s, const Atom_Reach& reach,
                         double p) {
  if (std::isnan(p) || p < 0.0 || p > 1.0) return kNaN;
  const double q = quantile_at(row, p);
  if (q == kInf) {
    const bool top = s.kind == Support_Kind::points || (s.kind == Support_Kind::atoms && s.ceiling);
    return top ? s.points[s.m - 1] : kInf;
  }
  if (q == -kInf && s.kind != Support_Kind::lattice) {
    const bool bottom = s.kind == Support_Kind::points || s.floor;
    return bottom ? s.points[0] : -kInf;
  }
  const Cell c = cell_of(s, reach, q);
  return c.found ? c.point : q;
}

double discrete_cdf(const Row_Curve& row, const Discrete_Support& s, const Atom_Reach& reach,
                    double y) {
  if (std::isnan(y)) return kNaN;
  const Cell c = cell_of(s, reach, y);
  if (!c.found) return cdf_c(row, y);
  return y < c.point ? cdf_c(row, c.lo) : cdf_c(row, c.hi);
}

// --- The CRPS, the integral of (F(z) - [z >= y])^2 over z. -----------------

// The integrals from t to infinity of g and g^2, g(t) = (1 + xi t / s)^(-1/xi)
// (exp(-t / s) at xi = 0) the share of a tail beyond t (xi < 1).
double tail_integral(double t, double s, double xi, int power) {
  if (t == kInf) return 0.0;
  const double p = power;
  if (xi == 0.0) return s / p * std::exp(-p * t / s);
  // log1p keeps the digits of a small xi t / s (a tail index near 0).
  return s / (p - xi) * std::exp((1.0 - p / xi) * std::log1p(xi * t / s));
}

// The sum over j < count (count may be infinite) of
// (1 + lift + j step)^(-power), for 1 + lift > 0, step > 0 and power > 1.
// The lift is kept apart from the 1 so that a small one (a tail index near 0,
// where the power is large) keeps its digits.
double lifted_power_sum(double lift, double step, double power, double count) {
  if (!(count > 0.0)) return 0.0;
  if (!std::isinf(count)) {
    return lifted_power_sum(lift, step, power, kInf) -
           lifted_power_sum(lift + count * step, step, power, kInf);
  }
  // Terms one by one until Euler and Maclaurin's series (ten terms) is exact
  // to double precision: from x >= (power + 20) step its terms shrink by a
  // factor of at least 39. A sum whose remaining terms cannot reach its last
  // digit stops earlier. Terms are taken relative to the first,
  // exp(-power log1p(j step / base)), so that a step far below the base
  // still moves them.
  const double base = 1.0 + lift;
  const double first = std::exp(-power * std::log1p(lift));
  if (first == 0.0) return 0.0;
  const double start = (power + 20.0) * step;
  double sum = 0.0;
  double j = 0.0;
  double x = base;
  while (x < start) {
    const double term = std::exp(-power * std::log1p(j * step / base));
    if (term == 0.0) return first * sum;
    sum += term;
    if (term * x / (step * (power - 1.0)) < 1e-17 * sum) return first * sum;
    j += 1.0;
    x = base + j * step;
  }
  const double fx = first * std::exp(-power * std::log1p(j * step / base));
  sum *= first;
  if (fx == 0.0) return sum;
  const double ratio = step / x;
  double tail = fx * x / (step * (power - 1.0)) + 0.5 * fx;
  // power (power + 1) ... (power + 2k - 2) ratio^(2k - 1), grown by factors
  // of at most 1 so that nothing overflows for a large power.
  double rising = power * ratio;
  for (int k = 1; k <= 10; ++k) {
    tail += kBernoulliOverFactorial[k - 1] * rising * fx;
    rising *= ((power + 2.0 * k - 1.0) * ratio) * ((power + 2.0 * k) * ratio);
  }
  return sum + tail;
}

// The sum over j < count of (c g(t0 + j step))^power (count may be infinite).
double tail_sum(double c, double s, double xi, double t0, double step, double count, int power) {
  if (!(count > 0.0)) return 0.0;
  const double p = power;
  const double scale = p == 1.0 ? c : c * c;
  if (xi == 0.0) {
    const double first = scale * std::exp(-p * t0 / s);
    const double ratio_log = -p * step / s;
    if (std::isinf(count)) return first / -std::expm1(ratio_log);
    return first * (std::expm1(ratio_log * count) / std::expm1(ratio_log));
  }
  return scale * lifted_power_sum(xi * t0 / s, xi * step / s, p / xi, count);
}

// The integral of F_c^2 (or, with `survival`, of (1 - F_c)^2) over [u, v]
// (u < v; u may be -infinity for F_c^2, v infinity for (1 - F_c)^2), piece by
// piece: the tails in closed form, the segments, where F_c is linear, exactly.
double integral_sq(const Row_Curve& row, double u, double v, bool survival) {
  if (!(v > u)) return 0.0;
  const std::size_t K = row.K;
  const double* tau = row.tau;
  const double q0 = row.q[0];
  const double qK = row.q[K - 1];
  double total = 0.0;
  if (u < q0) {
    // Lower tail: F_c = tau_0 g(q0 - z).
    const double a = std::min(v, q0);
    const double c = tau[0];
    const double g2 = tail_integral(q0 - a, row.s_lo, row.xi_lo, 2) - tail_integral(q0 - u, row.s_lo, row.xi_lo, 2);
    if (!survival) {
      total += c * c * g2;
    } else {
      const double g1 = tail_integral(q0 - a, row.s_lo, row.xi_lo, 1) - tail_integral(q0 - u, row.s_lo, row.xi_lo, 1);
      total += (a - u) - 2.0 * c * g1 + c * c * g2;
    }
  }
  if (v > qK) {
    // Upper tail: 1 - F_c = (1 - tau_K) g(z - qK).
    const double b = std::max(u, qK);
    const double c = 1.0 - tau[K - 1];
    const double g2 = tail_integral(b - qK, row.s_hi, row.xi_hi, 2) - tail_integral(v - qK, row.s_hi, row.xi_hi, 2);
    if (survival) {
      total += c * c * g2;
    } else {
      const double g1 = tail_integral(b - qK, row.s_hi, row.xi_hi, 1) - tail_integral(v - qK, row.s_hi, row.xi_hi, 1);
      total += (v - b) - 2.0 * c * g1 + c * c * g2;
    }
  }
  const double a = std::max(u, q0);
  const double b = std::min(v, qK);
  for (std::size_t k = 0; k + 1 < K && a < b; ++k) {
    const double x0 = std::max(a, row.q[k]);
    const double x1 = std::min(b, row.q[k + 1]);
    if (!(x1 > x0)) continue;
    const double width = row.q[k + 1] - row.q[k];
    const double f0 = tau[k] + (x0 - row.q[k]) / width * (tau[k + 1] - tau[k]);
    const double f1 = tau[k] + (x1 - row.q[k]) / width * (tau[k + 1] - tau[k]);
    const double g0 = survival ? 1.0 - f0 : f0;
    const double g1 = survival ? 1.0 - f1 : f1;
    total += (x1 - x0) * (g0 * g0 + g0 * g1 + g1 * g1) / 3.0;
  }
  return total;
}

// The integral over [u, v) of (F - [z >= y])^2 where F is the constant f
// (with 1 - f = s): f^2 below y, s^2 above. An infinite stretch where the
// integrand is 0 adds nothing.
double step_part(double u, double v, double y, double f, double s) {
  double out = 0.0;
  const double below = std::min(v, y) - u;
  const double above = v - std::max(u, y);
  if (below > 0.0 && f != 0.0) out += f * f * below;
  if (above > 0.0 && s != 0.0) out += s * s * above;
  return out;
}

double continuous_crps(const Row_Curve& row, double y) {
  const Partial_Moments at = partial_moments(row, y);
  return std::max(at.below + at.above - row.half_gini, 0.0);
}

// Atoms: the continuous CRPS, corrected on every atom's cell by the step F
// takes there instead of F_c.
double atoms_crps(const Row_Curve& row, const Discrete_Support& s, const Atom_Reach& reach,
                  double y) {
  double total = continuous_crps(row, y);
  for (std::size_t j = 0; j < s.m; ++j) {
    const Cell c = cell_of(s, reach, s.points[j]);
    if (!c.found || c.point != s.points[j]) continue;
    const double f_lo = cdf_c(row, c.lo), s_lo = survival_c(row, c.lo);
    const double f_hi = cdf_c(row, c.hi), s_hi = survival_c(row, c.hi);
    const double stepped = step_part(c.lo, c.point, y, f_lo, s_lo) + step_part(c.point, c.hi, y, f_hi, s_hi);
    const double smooth = integral_sq(row, c.lo, std::min(c.hi, y), false) +
                          integral_sq(row, std::max(c.lo, y), c.hi, true);
    total += stepped - smooth;
  }
  return std::max(total, 0.0);
}

// Finitely many points: F is 0 below the first, F_c(midpoint to the next)
// from each point on, 1 from the last.
double points_crps(const Row_Curve& row, const Discrete_Support& s, double y) {
  const double* p = s.points;
  double total = step_part(-kInf, p[0], y, 0.0, 1.0);
  for (std::size_t j = 0; j + 1 < s.m; ++j) {
    const double mid = 0.5 * (p[j] + p[j + 1]);
    total += step_part(p[j], p[j + 1], y, cdf_c(row, mid), survival_c(row, mid));
  }
  return total + step_part(p[s.m - 1], kInf, y, 1.0, 0.0);
}

// A lattice: F is F_c(a_j + spacing / 2) on every step [a_j, a_j+1). Steps
// whose F lies in a tail of F_c are summed in closed form (power sums), the
// steps between the end quantiles one by one.
double lattice_crps(const Row_Curve& row, const Discrete_Support& s, double y) {
  const double o = s.origin;
  const double d = s.spacing;
  const std::size_t K = row.K;
  const double q0 = row.q[0];
  const double qK = row.q[K - 1];
  const double j_min = s.starts_at_origin ? 0.0 : -kInf;
  // Steps j <= j_lo have F in the lower tail, j >= j_hi in the upper tail.
  const double j_lo = std::floor((q0 - o) / d - 0.5);
  const double j_hi = std::max(std::ceil((qK - o) / d - 0.5), j_lo + 1.0);
  const double j_y = std::floor((y - o) / d);  // the step holding y
  double total = 0.0;
  if (j_y < j_min) total += o - y;  // below the lowest point F is 0
  const auto one_step = [&](double j) {
    const double a = o + j * d;
    const double mid = a + 0.5 * d;
    return step_part(a, a + d, y, cdf_c(row, mid), survival_c(row, mid));
  };
  // Lower tail: F_j = tau_0 g(t), t = q0 - mid_j, growing by d as j falls.
  if (j_lo >= j_min) {
    const double c = row.tau[0];
    const double t_top = std::max(q0 - (o + (j_lo + 0.5) * d), 0.0);
    const auto t_at = [&](double j) { return t_top + (j_lo - j) * d; };
    // Below y (j < j_y): d F_j^2.
    const double below_top = std::min(j_lo, j_y - 1.0);
    if (below_top >= j_min) {
      total += d * tail_sum(c, row.s_lo, row.xi_lo, t_at(below_top), d, below_top - j_min + 1.0, 2);
    }
    // Above y (j > j_y): d (1 - F_j)^2 = d (1 - 2 F_j + F_j^2).
    const double above_bottom = std::max(j_min, j_y + 1.0);
    if (above_bottom <= j_lo) {
      const double count = j_lo - above_bottom + 1.0;
      total += d * (count - 2.0 * tail_sum(c, row.s_lo, row.xi_lo, t_top, d, count, 1) +
                    tail_sum(c, row.s_lo, row.xi_lo, t_top, d, count, 2));
    }
    if (j_y >= j_min && j_y <= j_lo) total += one_step(j_y);
  }
  // Between the end quantiles, step by step.
  if (j_hi - std::max(j_lo + 1.0, j_min) > kMaxSteps) {
    throw std::length_error("a row's quantiles span too many support points for its CRPS (more than 10 million)");
  }
  for (double j = std::max(j_lo + 1.0, j_min); j < j_hi; j += 1.0) total += one_step(j);
  // Upper tail: 1 - F_j = (1 - tau_K) g(t), t = mid_j - qK, growing by d.
  const double first = std::max(j_hi, j_min);
  const double c = 1.0 - row.tau[K - 1];
  const double t_first = std::max(o + (first + 0.5) * d - qK, 0.0);
  const auto t_at = [&](double j) { return t_first + (j - first) * d; };
  // Below y: d (1 - S_j)^2.
  if (j_y > first) {
    const double count = j_y - first;
    total += d * (count - 2.0 * tail_sum(c, row.s_hi, row.xi_hi, t_first, d, count, 1) +
                  tail_sum(c, row.s_hi, row.xi_hi, t_first, d, count, 2));
  }
  if (j_y >= first) total += one_step(j_y);
  // Above y: d S_j^2.
  const double above = std::max(first, j_y + 1.0);
  total += d * tail_sum(c, row.s_hi, row.xi_hi, t_at(above), d, kInf, 2);
  return total;
}

double discrete_crps(const Row_Curve& row, const Discrete_Support& s, const Atom_Reach& reach,
                     double y) {
  if (std::isnan(y)) return kNaN;
  if (std::isinf(y)) return kInf;
  switch (s.kind) {
    case Support_Kind::lattice: return lattice_crps(row, s, y);
    case Support_Kind::points: return points_crps(row, s, y);
    default: return atoms_crps(row, s, reach, y);
  }
}

double view_at(const Row_Curve& row, const Discrete_Support& s, const Atom_Reach& reach,
               Discrete_View view, double v) {
  switch (view) {
    case Discrete_View::quantile: return discrete_quantile(row, s, reach, v);
    case Discrete_View::cdf: return discrete_cdf(row, s, reach, v);
    case Discrete_View::crps: return discrete_crps(row, s, reach, v);
    default: break;
  }
  if (std::isnan(v)) return kNaN;
  const Cell c = cell_of(s, reach, v);
  const bool at_point = c.found && v == c.point;
  switch (view) {
    case Discrete_View::mass: return at_point ? cell_mass(row, c) : 0.0;
    case Discrete_View::log_density: return c.found ? -kInf : log_density_at(row, v);
    default:  // log score
      if (at_point) return std::log(cell_mass(row, c));
      return c.found ? -kInf : log_density_at(row, v);
  }
}

void view_block(const Distribution_Rows& rows, const Discrete_Support& s, Discrete_View view,
                const double* values, std::size_t m, bool per_row, std::size_t begin,
                std::size_t end, double* out) {
  Row_Curve row;
  start_row_curve(rows, row);
  const std::size_t n = rows.n;
  for (std::size_t i = begin; i < end; ++i) {
    prepare_row(rows, i, row);
    if (!row.finite) {
      for (std::size_t r = 0; r < m; ++r) out[i + r * n] = kNaN;
      continue;
    }
    if (view == Discrete_View::crps) prepare_integrals(row);
    const Atom_Reach reach = atom_reach(row, s);
    for (std::size_t r = 0; r < m; ++r) {
      out[i + r * n] = view_at(row, s, reach, view, per_row ? values[i + r * n] : values[r]);
    }
  }
}

}  // namespace

double power_sum(double base, double step, double power, double count) {
  return lifted_power_sum(base - 1.0, step, power, count);
}

void discrete_view(const Distribution_Rows& rows, const Discrete_Support& support,
                   Discrete_View view, const double* values, std::size_t m, bool per_row,
                   double* out, int32_t n_threads) {
  check_row_levels(rows);
  if (!(rows.xi_lower >= 0.0 && rows.xi_lower < 1.0) || !(rows.xi_upper >= 0.0 && rows.xi_upper < 1.0)) {
    throw std::invalid_argument("the tail indices must lie in [0, 1)");
  }
  if (rows.smooth != 0.0) throw std::invalid_argument("a distribution with point masses is not smoothed");
  if (support.kind == Support_Kind::lattice) {
    if (!(support.spacing > 0.0 && std::isfinite(support.spacing) && std::isfinite(support.origin))) {
      throw std::invalid_argument("a lattice needs a finite origin and a positive spacing");
    }
  } else {
    if (support.m == 0 || support.points == nullptr) throw std::invalid_argument("the support needs at least one point");
    for (std::size_t j = 0; j < support.m; ++j) {
      if (!std::isfinite(support.points[j]) || (j > 0 && !(support.points[j] > support.points[j - 1]))) {
        throw std::invalid_argument("the support points must be finite and increasing");
      }
    }
    if (!(support.tolerance >= 0.0 && std::isfinite(support.tolerance)) ||
        !(support.share >= 0.0 && support.share < 0.5)) {
      throw std::invalid_argument("the atoms' cells need a finite tolerance of at least 0 and a share in [0, 0.5)");
    }
    const auto level_or_end = [](double p) { return std::isnan(p) || (p > 0.0 && p < 1.0); };
    if (!level_or_end(support.spread_low) || !level_or_end(support.spread_high) ||
        (!std::isnan(support.spread_low) && !std::isnan(support.spread_high) &&
         !(support.spread_low < support.spread_high))) {
      throw std::invalid_argument("the levels of the atoms' spread must be NaN or increase within (0, 1)");
    }
  }
  const std::size_t n = rows.n;
  const int64_t blocks = static_cast<int64_t>((n + kRowBlock - 1) / kRowBlock);
  const int32_t threads = n * m < (1u << 12) ? 1 : n_threads;
  parallel_for(blocks, threads, [&](int64_t b) {
    const std::size_t begin = static_cast<std::size_t>(b) * kRowBlock;
    view_block(rows, support, view, values, m, per_row, begin, std::min(n, begin + kRowBlock), out);
  });
}
