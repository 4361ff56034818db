#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "boost/weighted_quantile.h"

namespace {

Weighted_Values pairs(const std::vector<float>& values, const std::vector<float>& weights) {
  Weighted_Values v;
  for (std::size_t i = 0; i < values.size(); ++i) v.emplace_back(values[i], weights[i]);
  return v;
}

TEST(WeightedQuantile, StartingValuesFollowTypeSevenOnTheRowScale) {
  struct Case {
    std::vector<float> values, weights;
    float tau;
    float expected;
  };
  const std::vector<Case> cases = {
      // Unit weights: quantile(type = 7) exactly.
      {{4, 1, 3, 2}, {1, 1, 1, 1}, 0.5f, 2.5f},
      {{1, 2, 3, 4, 5}, {1, 1, 1, 1, 1}, 0.25f, 2.0f},
      {{1, 2, 3, 4, 5}, {1, 1, 1, 1, 1}, 0.75f, 4.0f},
      {{5}, {1}, 0.3f, 5.0f},
      // Equal weights of any size are unit weights.
      {{4, 1, 3, 2}, {7, 7, 7, 7}, 0.5f, 2.5f},
      // {1, 2, 3} weighted 1, 1, 2 sit at u = 0.75, 1.5, 3.
      {{1, 2, 3}, {1, 1, 2}, 0.25f, 2.5f},
      {{1, 2, 3}, {1, 1, 2}, 0.5f, 3.0f},
      // At u = 1.5, 2.25, 3 the median (h = 2) is the first value at or past 2.
      {{1, 2, 3}, {2, 1, 1}, 0.5f, 2.0f},
  };
  for (const Case& c : cases) {
    Weighted_Values v = pairs(c.values, c.weights);
    sort_weighted(v);
    EXPECT_EQ(weighted_type7_quantile(v, c.tau), c.expected) << "tau " << c.tau;
  }
  EXPECT_TRUE(std::isnan(weighted_type7_quantile(Weighted_Values(), 0.5f)));
}

TEST(WeightedQuantile, LeafValuesInvertTheWeightedDistributionFunction) {
  struct Case {
    std::vector<float> values, weights;
    float t;
    float expected;
  };
  const std::vector<Case> cases = {
      // Unit weights: rank ceil(t * l) - 1, with t * l formed in float
      // (0.1f * 10 rounds to 1, so the smallest of ten values).
      {{5, 1, 4, 2, 3}, {1, 1, 1, 1, 1}, 0.5f, 3.0f},
      {{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, std::vector<float>(10, 1.0f), 0.1f, 1.0f},
      {{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, std::vector<float>(10, 1.0f), 0.9f, 9.0f},
      // Integer weights pick what the repeated values {1, 2, 3, 3} pick.
      {{3, 1, 2}, {2, 1, 1}, 0.5f, 2.0f},
      {{3, 1, 2}, {2, 1, 1}, 0.6f, 3.0f},
      // The scale of the weights does not matter.
      {{3, 1, 2}, {0.2f, 0.1f, 0.1f}, 0.6f, 3.0f},
      // Levels at or beyond the ends take the extreme values.
      {{3, 1, 2}, {2, 1, 1}, 0.0f, 1.0f},
      {{3, 1, 2}, {2, 1, 1}, 1.0f, 3.0f},
  };
  for (const Case& c : cases) {
    Weighted_Values v = pairs(c.values, c.weights);
    EXPECT_EQ(weighted_inverse_ecdf(v, c.t), c.expected) << "t " << c.t;
  }
}

// The selection against the definition, by a full sort: ties, tiny and
// large weights, and levels across (0, 1).
TEST(WeightedQuantile, SelectionAgreesWithSortedCumulativeWeights) {
  std::mt19937 gen(17);
  std::uniform_int_distribution<int> value(0, 9);
  std::uniform_real_distribution<float> weight(0.001f, 5.0f);
  for (int trial = 0; trial < 200; ++trial) {
    const int l = 1 + trial % 23;
    Weighted_Values v;
    for (int i = 0; i < l; ++i) v.emplace_back(static_cast<float>(value(gen)), weight(gen));
    Weighted_Values sorted = v;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    double total = 0.0;
    for (const auto& p : v) total += p.second;
    for (float t : {0.05f, 0.2f, 0.5f, 0.77f, 0.95f}) {
      const double reach = static_cast<double>(t * static_cast<float>(total));
      float expected = sorted.back().first;
      double cum = 0.0;
      for (const auto& p : sorted) {
        cum += p.second;
        if (cum >= reach) {
          expected = p.first;
          break;
        }
      }
      Weighted_Values work = v;
      EXPECT_EQ(weighted_inverse_ecdf(work, t), expected) << "trial " << trial << " t " << t;
    }
  }
}

}  // namespace
