// One row's predicted distribution (see quantile_distribution.h): its knots,
// tail scales and the integrals its expectations need, and the closed forms
// of its quantile function, distribution function, log density and partial
// expectations.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "select/quantile_distribution.h"

struct Row_Curve {
  const double* tau = nullptr;
  std::size_t K = 0;
  std::vector<double> q;      // knots, ties spread
  std::vector<double> below;  // integral of Q - centre from 0 to each level
  std::vector<double> above;  // integral of Q - centre from each level to 1
  double s_lo = 0.0;
  double s_hi = 0.0;
  double xi_lo = 0.0;
  double xi_hi = 0.0;
  double centre = 0.0;
  double mean = 0.0;       // of the centred distribution
  double half_gini = 0.0;  // E|X - X'| / 2
  double width = 0.0;      // half-width of the smoothing kernel, 0 for none
  bool finite = true;
};

// The log of a tail's share (1 + xi z)^(-1 / xi) at z tail scales beyond
// its end quantile (exp(-z) at xi = 0).
inline double log_tail_share(double xi, double z) {
  return xi == 0.0 ? -z : -std::log1p(xi * z) / xi;
}

// F(y) and the partial expectations E(y - X)^+ and E(X - y)^+ at a response.
struct Partial_Moments {
  double level;
  double below;
  double above;
};

// Sizes `row` for the K levels of `rows` and takes their tail indices.
void start_row_curve(const Distribution_Rows& rows, Row_Curve& row);
// Throws unless `rows` has at least two levels, increasing strictly within (0, 1).
void check_row_levels(const Distribution_Rows& rows);

// Reads row i of `rows` into `row` (sized for rows.K knots) and sets its
// tail scales and, with `smooth` > 0, its kernel half-width.
void prepare_row(const Distribution_Rows& rows, std::size_t i, Row_Curve& row);
// The integrals behind `partial_moments`; `row.below` and `row.above` must
// hold K values.
void prepare_integrals(Row_Curve& row);

double quantile_at(const Row_Curve& row, double p);
double cdf_at(const Row_Curve& row, double y);
double log_density_at(const Row_Curve& row, double y);
// Needs `prepare_integrals`.
Partial_Moments partial_moments(const Row_Curve& row, double y);
