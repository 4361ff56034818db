// Feature sampling per tree: how many features a tree gets, which ones the
// partial shuffle picks from given uniforms, and where in a round its draws
// come.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "boost/Boosting_Model.h"
#include "boost/feature_sample.h"
#include "fake_r.h"
#include "test_helpers.h"

namespace {

TEST(FeatureSample, CountsRoundToTheNearestAndKeepAtLeastOne) {
  struct Case {
    float fraction;
    int32_t features;
    int32_t expected;
  };
  const Case cases[] = {{1.0f, 7, 7}, {0.5f, 7, 4},  {0.4f, 7, 3},  {0.01f, 7, 1},
                        {0.99f, 7, 7}, {0.5f, 1, 1}, {3.0f / 7.0f, 7, 3}, {1e-9f, 3, 1},
                        {0.5f, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(features_per_tree(c.fraction, c.features), c.expected)
        << c.fraction << " of " << c.features;
  }
  // A count given as a share of the features comes back as that count.
  for (int32_t f = 1; f <= 300; ++f) {
    for (int32_t k = 1; k <= f; ++k) {
      ASSERT_EQ(features_per_tree(static_cast<float>(static_cast<double>(k) / f), f), k);
    }
  }
}

TEST(FeatureSample, APartialShuffleFromTheFrontDrawsOnePerFeatureKept) {
  // F = 5, two kept: u = 0.5 picks 0 + floor(5 * 0.5) = 2 for position 0,
  // u = 0.1 picks 1 + floor(4 * 0.1) = 1 for position 1.
  fake_r::reset_generator();
  fake_r::script_uniforms({0.5, 0.1, 0.9});
  Uniform_Draws draws;
  std::vector<int32_t> order;
  std::vector<char> allowed;
  draw_features(draws, 5, 2, order, allowed);
  EXPECT_EQ(draws.made, 2);
  EXPECT_EQ(allowed, (std::vector<char>{0, 1, 1, 0, 0}));
  // All of them kept: no draw.
  draw_features(draws, 5, 5, order, allowed);
  EXPECT_EQ(draws.made, 2);
  EXPECT_EQ(allowed, std::vector<char>(5, 1));
}

TEST(FeatureSample, TheTreesFeaturesAreDrawnRightAfterItsLevel) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const int n = 300;
  const int F = 6;
  std::vector<double> x(static_cast<std::size_t>(n) * F);
  std::vector<float> y(n);
  for (int i = 0; i < n; ++i) {
    double sum = 0.0;
    for (int f = 0; f < F; ++f) {
      x[f * n + i] = unit(rng);
      sum += (f + 1) * x[f * n + i];
    }
    y[i] = static_cast<float>(sum + 0.1 * unit(rng));
  }
  RMatrix train = make_matrix(x, n, F);
  RMatrix valid;
  std::vector<float> y_valid;
  auto split_features = [&](float fraction) {
    // The permutation's n - 1 draws, the level's, then (when sampled) the
    // features': u = 0.9 puts feature 5 first, u = 0.7 swaps feature 4 in.
    std::vector<double> script(n - 1, 0.5);
    script.push_back(0.1);
    script.push_back(0.9);
    script.push_back(0.7);
    fake_r::reset_generator(9);
    fake_r::script_uniforms(script);
    Boost_Params params{3, 1, 10, 3, 5, 0.5f, 1.0f, 32, 0};
    params.feature_fraction = fraction;
    Boosting_Model model(&train, &valid, y, y_valid, &params);
    model.add_one();
    std::set<int32_t> used;
    for (const TreeNode& node : model.trees[0]->nodes) {
      if (!node.is_leaf()) used.insert(node.feature);
    }
    return used;
  };
  const std::set<int32_t> all = split_features(1.0f);
  const std::set<int32_t> two = split_features(2.0f / 6.0f);
  EXPECT_GT(all.size(), 2u);
  EXPECT_FALSE(two.empty());
  for (int32_t f : two) EXPECT_TRUE(f == 4 || f == 5) << f;
}

}  // namespace
