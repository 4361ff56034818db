#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "select/discrete_distribution.h"

namespace {

struct Fixture {
  std::vector<double> levels;
  std::vector<double> row;  // one row's quantiles
  double xi = 0.0;
};

std::vector<double> view(const Fixture& f, const Discrete_Support& s, Discrete_View kind,
                         const std::vector<double>& values) {
  Distribution_Rows in{f.row.data(), 1, f.levels.size(), f.levels.data(), f.xi, f.xi, 0.0};
  std::vector<double> out(values.size());
  discrete_view(in, s, kind, values.data(), values.size(), false, out.data(), 1);
  return out;
}

double at(const Fixture& f, const Discrete_Support& s, Discrete_View kind, double v) {
  return view(f, s, kind, {v})[0];
}

// The CRPS by brute force: (F - [z >= y])^2 on a fine grid, where F is the
// discrete distribution function (midpoint rule; exact for a step function
// whose steps lie on the grid's cell edges).
double brute_crps(const Fixture& f, const Discrete_Support& s, double y, double lo, double hi, double h) {
  std::vector<double> z;
  for (double x = lo + 0.5 * h; x < hi; x += h) z.push_back(x);
  const std::vector<double> F = view(f, s, Discrete_View::cdf, z);
  double total = 0.0;
  for (std::size_t i = 0; i < z.size(); ++i) {
    const double d = F[i] - (z[i] >= y ? 1.0 : 0.0);
    total += d * d * h;
  }
  return total;
}

Discrete_Support counts() {
  Discrete_Support s;
  s.kind = Support_Kind::lattice;
  return s;
}

// An atom at `*at` (one value) whose cell reaches 2 % of the row's spread.
Discrete_Support atom_at(const double* at, bool floor) {
  Discrete_Support s;
  s.kind = Support_Kind::atoms;
  s.points = at;
  s.m = 1;
  s.floor = floor;
  s.share = 0.02;
  return s;
}

const Fixture kCounts{{0.1, 0.3, 0.5, 0.7, 0.9}, {0.0, 0.0, 1.4, 2.6, 6.2}, 0.3};

}  // namespace

TEST(DiscreteDistribution, PowerSumsMatchTermByTermSums) {
  struct Case {
    double base, step, power, count;
  };
  const std::vector<Case> cases = {{1.0, 0.1, 2.5, INFINITY}, {1.0, 0.01, 200.0, INFINITY},
                                   {3.0, 2.0, 1.2, INFINITY}, {1.0, 0.5, 4.0, 7.0},
                                   {0.2, 0.05, 11.0, INFINITY}};
  for (const Case& c : cases) {
    double direct = 0.0;
    const double terms = std::isinf(c.count) ? 2e7 : c.count;
    for (double j = 0; j < terms; j += 1.0) direct += std::pow(c.base + j * c.step, -c.power);
    // The direct sum stops at 2e7 terms; what it leaves out is at most the
    // integral beyond them.
    const double left = std::isinf(c.count)
                            ? std::pow(c.base + terms * c.step, 1.0 - c.power) / (c.step * (c.power - 1.0))
                            : 0.0;
    EXPECT_NEAR(power_sum(c.base, c.step, c.power, c.count), direct + 0.5 * left,
                1e-12 * direct + left) << c.base << " " << c.step << " " << c.power;
  }
}

TEST(DiscreteDistribution, PowerSumsOfATailIndexNearZeroAreGeometric) {
  // (1 + j xi)^(-2 / xi) tends to exp(-2 j) as xi tends to 0: a step far
  // below the base must still move the terms (and end the sum).
  const double geometric = 1.0 / -std::expm1(-2.0);
  EXPECT_NEAR(power_sum(1.0, 1e-300, 2e300, INFINITY), geometric, 1e-12);
  EXPECT_NEAR(power_sum(1.0, 1e-12, 2e12, INFINITY), geometric, 1e-9);
  Fixture f = kCounts;
  const Discrete_Support s = counts();
  f.xi = 0.0;
  const double exponential = at(f, s, Discrete_View::crps, 4.0);
  f.xi = 1e-13;
  EXPECT_NEAR(at(f, s, Discrete_View::crps, 4.0), exponential, 1e-9);
}

TEST(DiscreteDistribution, CountsSitOnTheWholeNumbers) {
  const Discrete_Support s = counts();
  // F steps at whole numbers and is flat between; F at a count is F_c at the
  // midpoint to the next, and nothing lies below zero.
  EXPECT_EQ(at(kCounts, s, Discrete_View::cdf, -0.5), 0.0);
  EXPECT_EQ(at(kCounts, s, Discrete_View::cdf, 0.0), at(kCounts, s, Discrete_View::cdf, 0.99));
  EXPECT_NEAR(at(kCounts, s, Discrete_View::cdf, 0.0), 0.3 + 0.5 / 1.4 * 0.2, 1e-12);
  EXPECT_NEAR(at(kCounts, s, Discrete_View::mass, 1.0),
              at(kCounts, s, Discrete_View::cdf, 1.0) - at(kCounts, s, Discrete_View::cdf, 0.0), 1e-15);
  EXPECT_EQ(at(kCounts, s, Discrete_View::mass, 1.5), 0.0);
  EXPECT_EQ(at(kCounts, s, Discrete_View::log_density, 1.5), -INFINITY);
  EXPECT_NEAR(at(kCounts, s, Discrete_View::log_score, 2.0), std::log(at(kCounts, s, Discrete_View::mass, 2.0)), 1e-15);
  double total = 0.0;
  for (int j = 0; j < 200000; ++j) total += at(kCounts, s, Discrete_View::mass, j);
  EXPECT_NEAR(total, 1.0, 1e-6);  // the tail beyond 200000 holds the rest
  // Quantiles are counts, and F(Q(p)) >= p > F(Q(p) - 1).
  for (double p = 0.005; p < 1.0; p += 0.01) {
    const double q = at(kCounts, s, Discrete_View::quantile, p);
    EXPECT_EQ(q, std::round(q));
    EXPECT_GE(at(kCounts, s, Discrete_View::cdf, q), p);
    EXPECT_LT(at(kCounts, s, Discrete_View::cdf, q - 1.0), p);
  }
  EXPECT_EQ(at(kCounts, s, Discrete_View::quantile, 0.0), 0.0);
  EXPECT_EQ(at(kCounts, s, Discrete_View::quantile, 1.0), INFINITY);
}

TEST(DiscreteDistribution, CrpsIsExactOnLatticesPointsAndAtoms) {
  Discrete_Support signed_counts = counts();
  signed_counts.starts_at_origin = false;
  signed_counts.origin = 0.5;  // half-integers, unbounded below
  const std::vector<double> values = {-1.0, 1.0, 2.5, 4.0};
  Discrete_Support points;
  points.kind = Support_Kind::points;
  points.points = values.data();
  points.m = values.size();
  const double zero = 0.0;
  Discrete_Support atom = atom_at(&zero, true);
  atom.tolerance = 1e-9;
  Discrete_Support inner = atom;
  inner.floor = false;
  const Fixture light{{0.2, 0.5, 0.8}, {-0.7, 0.9, 2.0}, 0.0};
  struct Case {
    const Discrete_Support* support;
    const Fixture* fixture;
    double y;
  };
  const std::vector<Case> cases = {
      {&signed_counts, &kCounts, 3.0}, {&signed_counts, &kCounts, -4.25}, {&signed_counts, &light, 40.0},
      {&points, &kCounts, 2.5},        {&points, &kCounts, 7.0},         {&points, &light, -3.0},
      {&atom, &kCounts, 0.0},          {&atom, &kCounts, 3.375},         {&atom, &light, 0.5},
      {&inner, &light, -0.25}};
  for (const Case& c : cases) {
    // The grid's edges fall on the support points and on y; an atom's cell
    // edges fall within a grid cell, which costs the sum about a step times
    // the mass.
    const double got = at(*c.fixture, *c.support, Discrete_View::crps, c.y);
    const double brute = brute_crps(*c.fixture, *c.support, c.y, -400.0, 400.0, 1.0 / 4096);
    EXPECT_NEAR(got, brute, 1e-4 * brute) << "y " << c.y;
  }
  // Counts: CRPS = sum over counts j of (F(j) - [j >= y])^2, here against a
  // direct sum far into the tail.
  const Discrete_Support s = counts();
  for (double y : {0.0, 2.0, 9.0}) {
    double direct = 0.0;
    for (int j = 0; j < 2000000; ++j) {
      const double d = at(kCounts, s, Discrete_View::cdf, j) - (j >= y ? 1.0 : 0.0);
      direct += d * d;
    }
    EXPECT_NEAR(at(kCounts, s, Discrete_View::crps, y), direct, 1e-9) << y;
  }
}

TEST(DiscreteDistribution, AnAtomHoldsTheQuantilesNearItAndTheMassBelowIt) {
  const double zero = 0.0;
  const Discrete_Support s = atom_at(&zero, true);
  // Quantiles at 10-30 % near zero (within 2 % of the spread 10), then rising.
  const Fixture f{{0.1, 0.3, 0.5, 0.7, 0.9}, {0.01, 0.05, 2.0, 5.0, 10.01}, 0.0};
  EXPECT_EQ(at(f, s, Discrete_View::cdf, -1e-12), 0.0);
  const double mass = at(f, s, Discrete_View::mass, 0.0);
  EXPECT_NEAR(mass, 0.3 + (0.2 - 0.05) / 1.95 * 0.2, 1e-12);
  EXPECT_EQ(at(f, s, Discrete_View::cdf, 0.0), mass);
  EXPECT_NEAR(at(f, s, Discrete_View::log_score, 0.0), std::log(mass), 1e-14);
  // Above the cell the distribution is the continuous one.
  EXPECT_NEAR(at(f, s, Discrete_View::cdf, 3.5), 0.6, 1e-12);
  EXPECT_NEAR(at(f, s, Discrete_View::log_density, 3.5), std::log(0.2 / 3.0), 1e-12);
  EXPECT_EQ(at(f, s, Discrete_View::quantile, 0.05), 0.0);
  EXPECT_EQ(at(f, s, Discrete_View::quantile, mass), 0.0);
  EXPECT_GT(at(f, s, Discrete_View::quantile, mass + 1e-9), 0.2);
  // F(Q(p)) = p in the continuous part.
  EXPECT_NEAR(at(f, s, Discrete_View::cdf, at(f, s, Discrete_View::quantile, 0.55)), 0.55, 1e-14);
}
