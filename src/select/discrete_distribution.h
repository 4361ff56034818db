// The predicted distribution of a response with point masses: a count, a
// response on a few values, or a continuous response with atoms (a share of
// exact zeros). It is the continuous distribution of the row's quantiles (see
// quantile_distribution.h), F_c, with the mass of each support point's cell
// moved onto the point:
//
//   every support point a has a cell (l, r] holding it; the mass F_c(r) - F_c(l)
//   sits at a, so F(y) = F_c(l) for l < y < a and F(y) = F_c(r) for a <= y <= r;
//   outside every cell F = F_c (the continuous part).
//   Q(p) = a where Q_c(p) lies in a's cell, else Q_c(p); so F(Q(p)) >= p, with
//   equality in the continuous part, and draws Q(U) fall on the support.
//
// Cells: on a lattice (origin + j spacing, every integer j, or j >= 0 when the
// lattice starts at its origin) and on a finite set of points, a cell reaches
// halfway to each neighbour and the end cells to infinity (the lowest point of
// a lattice that starts at its origin holds all the mass below it): all mass
// is on the support. An atom within a continuous response has a cell of
// `tolerance` plus `share` of the row's spread q_{K-1} - q_0 on either side:
// quantiles fitted that close to it are taken as at it (boosted quantiles
// approach an atom gradually); an atom at the least value the response takes
// (a floor) also holds all the mass below it, one at the greatest (a
// ceiling) all the mass above it. The spread is Q_c(spread_high) -
// Q_c(spread_low), the curve's end knots unless those levels are given: a
// calibrated curve reaches further out than the fitted levels, and its atoms
// keep cells of the width the fitted levels' spread gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "select/quantile_distribution.h"

enum class Support_Kind : int32_t { lattice = 0, points = 1, atoms = 2 };

struct Discrete_Support {
  Support_Kind kind = Support_Kind::lattice;
  double origin = 0.0;  // lattice
  double spacing = 1.0;
  bool starts_at_origin = true;
  const double* points = nullptr;  // points and atoms: m ascending values
  std::size_t m = 0;
  bool floor = false;    // atoms: the lowest atom is the least value
  bool ceiling = false;  // atoms: the highest atom is the greatest value
  double tolerance = 0.0;  // atoms: cell half-width, absolute part
  double share = 0.0;      // atoms: cell half-width, share of the row's spread
  double spread_low = std::numeric_limits<double>::quiet_NaN();   // atoms: levels the
  double spread_high = std::numeric_limits<double>::quiet_NaN();  // spread is taken at
};

enum class Discrete_View : int32_t {
  quantile = 0,
  cdf = 1,
  log_density = 2,  // of the continuous part; -Inf within a cell
  crps = 3,
  mass = 5,         // P(Y = y)
  log_score = 6     // log mass at a support point, else the log density
};

// Fills `out` (n x m, column-major) as distribution_view() does, for the
// distribution with the point masses of `support`.
void discrete_view(const Distribution_Rows& rows, const Discrete_Support& support,
                   Discrete_View view, const double* values, std::size_t m, bool per_row,
                   double* out, int32_t n_threads = 1);

// Sum over j = 0, 1, ..., count - 1 (count may be infinite) of
// (base + j step)^(-power), for base > 0, step > 0 and power > 1 (Euler and
// Maclaurin's remainder beyond the terms summed). Exposed for the unit tests.
double power_sum(double base, double step, double power, double count);
