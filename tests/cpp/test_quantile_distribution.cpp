#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "select/quantile_distribution.h"

namespace {

// A view of rows given one per entry (stored level-major) at shared values.
std::vector<double> view(const std::vector<std::vector<double>>& rows,
                         const std::vector<double>& levels, Distribution_View kind,
                         const std::vector<double>& values, double xi = 0.0, double smooth = 0.0,
                         int32_t threads = 1) {
  const std::size_t n = rows.size();
  const std::size_t K = levels.size();
  std::vector<double> block(n * K);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t k = 0; k < K; ++k) block[i + k * n] = rows[i][k];
  Distribution_Rows in{block.data(), n, K, levels.data(), xi, xi, smooth};
  std::vector<double> out(n * values.size());
  distribution_view(in, kind, values.data(), values.size(), false, out.data(), threads);
  return out;
}

// Levels 1/4 and 3/4 at 0 and 1: slope 2, so both exponential tails have
// scale 1/2 and the density is 1/2 at both sides of each end quantile.
const std::vector<double> kLevels = {0.25, 0.75};
const std::vector<std::vector<double>> kRow = {{0.0, 1.0}};

TEST(QuantileDistribution, ClosedFormsOfAnExponentialTailedRow) {
  struct Case {
    Distribution_View kind;
    double value;
    double expected;
  };
  const std::vector<Case> cases = {
      {Distribution_View::quantile, 0.5, 0.5},
      {Distribution_View::quantile, 0.125, -0.5 * std::log(2.0)},
      {Distribution_View::quantile, 0.875, 1.0 + 0.5 * std::log(2.0)},
      // A subnormal level, where 0.25 / p overflows.
      {Distribution_View::quantile, 1e-310, -0.5 * (std::log(0.25) - std::log(1e-310))},
      {Distribution_View::cdf, -1.0, 0.25 * std::exp(-2.0)},
      {Distribution_View::cdf, 0.5, 0.5},
      {Distribution_View::cdf, 3.0, 1.0 - 0.25 * std::exp(-4.0)},
      {Distribution_View::log_density, 0.5, std::log(0.5)},
      {Distribution_View::log_density, -1.0, std::log(0.5) - 2.0},
      {Distribution_View::log_density, 1001.0, std::log(0.5) - 2000.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(view(kRow, kLevels, c.kind, {c.value})[0], c.expected, 1e-14 * (1 + std::fabs(c.expected)))
        << static_cast<int>(c.kind) << " at " << c.value;
  }
}

TEST(QuantileDistribution, CrpsMatchesAMidpointSumOverLevels) {
  // CRPS = 2 * integral over p of the pinball loss of Q(p); the tails'
  // integrals need p near 0 and 1, so the sum runs over fine cells in log
  // distance from the ends.
  const int cells = 200000;
  std::vector<double> levels_at, weights;
  for (int side = 0; side < 2; ++side) {
    for (int c = 0; c < cells; ++c) {
      // t runs over (0, 40): p = exp(-t) / 2 below 1/2, 1 - that above.
      const double width = 40.0 / cells;
      const double tail = 0.5 * std::exp(-(c + 0.5) * width);
      levels_at.push_back(side == 0 ? tail : 1.0 - tail);
      weights.push_back(tail * width);
    }
  }
  for (const double xi : {0.0, 0.4}) {
    const std::vector<double> q = view(kRow, kLevels, Distribution_View::quantile, levels_at, xi);
    for (const double y : {-3.0, 0.2, 0.9, 5.0}) {
      double sum = 0.0;
      for (std::size_t j = 0; j < q.size(); ++j) {
        // Where p rounds to 1 the cell's weight has long vanished.
        if (!std::isfinite(q[j])) continue;
        const double u = y - q[j];
        sum += 2.0 * u * (levels_at[j] - (u < 0.0 ? 1.0 : 0.0)) * weights[j];
      }
      EXPECT_NEAR(view(kRow, kLevels, Distribution_View::crps, {y}, xi)[0], sum, 1e-6 * (1 + sum))
          << "xi " << xi << ", y " << y;
    }
  }
}

TEST(QuantileDistribution, ResultsDoNotDependOnThreads) {
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < 3000; ++i) {
    const double a = std::sin(i * 0.37);
    rows.push_back({a, a + 0.1 * (i % 7), a + 1.0 + 0.01 * (i % 5)});
  }
  const std::vector<double> levels = {0.1, 0.5, 0.9};
  const std::vector<double> values = {-2.0, -0.3, 0.4, 1.2, 3.0};
  for (const auto kind : {Distribution_View::cdf, Distribution_View::log_density,
                          Distribution_View::crps}) {
    EXPECT_EQ(view(rows, levels, kind, values, 0.3, 0.0, 1),
              view(rows, levels, kind, values, 0.3, 0.0, 2));
  }
  EXPECT_EQ(view(rows, levels, Distribution_View::cdf, values, 0.3, 0.1, 1),
            view(rows, levels, Distribution_View::cdf, values, 0.3, 0.1, 2));
}

TEST(QuantileDistribution, RefusesWhatHasNoDistribution) {
  const std::vector<double> one = {0.5};
  EXPECT_THROW(view({{1.0}}, one, Distribution_View::cdf, {0.0}), std::invalid_argument);
  EXPECT_THROW(view(kRow, {0.75, 0.25}, Distribution_View::cdf, {0.0}), std::invalid_argument);
  EXPECT_THROW(view(kRow, kLevels, Distribution_View::crps, {0.0}, 1.0), std::invalid_argument);
  EXPECT_THROW(view(kRow, kLevels, Distribution_View::crps, {0.0}, 0.0, 0.1),
               std::invalid_argument);
  // A non-finite quantile makes the row's views NaN.
  EXPECT_TRUE(std::isnan(view({{0.0, NAN}}, kLevels, Distribution_View::cdf, {0.0})[0]));
}

}  // namespace
