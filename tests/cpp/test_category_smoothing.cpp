#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "boost/split_rule.h"
#include "fake_r.h"
#include "grow/feature_scan.h"
#include "grow/level_shrinkage.h"
#include "grow/split_scan.h"
#include "grow_helpers.h"
#include "hist_views.h"

namespace {

bool goes_left(const TreeNode& node, int code) {
  return code_goes_left(node.category_bits, node.n_categories, node.na_left, code);
}

// Column 0 numeric with a real step between its halves, column 1 a factor
// of `levels` levels with two rows each that carries nothing.
struct NoiseFixture {
  std::vector<double> x;
  std::vector<float> y;
  int n;
  int levels;
};

NoiseFixture noise_fixture(int levels) {
  NoiseFixture fx;
  fx.levels = levels;
  fx.n = 2 * levels;
  fx.x.resize(2 * static_cast<std::size_t>(fx.n));
  fx.y.resize(static_cast<std::size_t>(fx.n));
  // A fixed generator and a transform of our own, so every platform draws
  // the same values.
  std::mt19937 gen(20261217u);
  for (int i = 0; i < fx.n; ++i) {
    const bool high = i >= fx.n / 2;
    fx.x[i] = high ? 1.0 : 0.0;
    fx.x[fx.n + i] = 1 + (i * 7919) % levels;
    const float u = static_cast<float>(gen() >> 8) / 16777216.0f;
    fx.y[i] = (high ? 0.5f : 0.0f) + 2.0f * (u - 0.5f);
  }
  return fx;
}

TEST(CategorySmoothing, NoiseLevelsNoLongerBeatARealSplit) {
  // With two rows per level, the best prefix of the raw-mean order cuts
  // through noise better than the real step of column 0 does; shrunk toward
  // the node's mean, the levels offer nothing better than the step.
  for (int levels : {20, 50}) {
    NoiseFixture fx = noise_fixture(levels);
    RMatrix m = make_matrix(fx.x, fx.n, 2, {0, 1}, {0, levels});
    fake_r::reset_generator();
    Grown raw = grow_tree(m, fx.y, 1, 1, {}, 256, 0.0f);
    fake_r::reset_generator();
    Grown smoothed = grow_tree(m, fx.y, 1, 1, {}, 256, 1.0f);
    ASSERT_EQ(raw.tree.nodes.size(), 3u) << levels;
    ASSERT_EQ(smoothed.tree.nodes.size(), 3u) << levels;
    EXPECT_EQ(raw.tree.nodes[0].feature, 1) << levels;
    EXPECT_EQ(smoothed.tree.nodes[0].feature, 0) << levels;
  }
}

TEST(CategorySmoothing, RealLevelEffectsStillSplit) {
  // Two large levels far apart: the shrinkage is slight, the split the same
  // as with raw means.
  std::vector<double> codes;
  std::vector<float> y;
  for (int i = 0; i < 30; ++i) {
    codes.push_back(1 + i % 3);
    y.push_back(i % 3 == 1 ? 5.0f + 0.1f * (i % 4) : 0.1f * (i % 5));
  }
  RMatrix m = make_matrix(codes, 30, 1, {1}, {3});
  for (float smoothing : {0.0f, 1.0f, 10.0f}) {
    Grown g = grow_tree(m, y, 1, 1, {}, 256, smoothing);
    ASSERT_EQ(g.tree.nodes.size(), 3u) << smoothing;
    const TreeNode& root = g.tree.nodes[0];
    EXPECT_TRUE(goes_left(root, 1) && goes_left(root, 3) && !goes_left(root, 2)) << smoothing;
  }
}

TEST(CategorySmoothing, LevelsThatDoNotDifferOfferNoSplit) {
  // The levels vary less than the rows within them: every level shrinks to
  // the node's mean, and the feature offers no candidate at all.
  NodeHistFeature nf = feature_of({4, 4, 4}, {2.0f, 2.0f, 2.1f}, {4.0f, 4.0f, 4.2f});
  BestSplit best;
  scan_categorical(0, nf, 1, split_scratch(), &best, 1.0f);
  EXPECT_FALSE(best.found);
  scan_categorical(0, nf, 1, split_scratch(), &best, 0.0f);
  EXPECT_TRUE(best.found);
}

TEST(CategorySmoothing, ALevelEffectFromTheFirstRootOutweighsTheNodesDoubt) {
  // Levels that differ no more than noise in this node: no split on the
  // node's own estimate, a split once the fit's first root has shown a level
  // effect; a first-root prior larger than the node's own changes nothing.
  const NodeHistFeature flat = feature_of({4, 4, 4}, {2.0f, 2.0f, 2.1f}, {4.0f, 4.0f, 4.2f});
  const NodeHistFeature apart = feature_of({6, 5, 7}, {0.5f, 6.0f, 1.0f}, {1.5f, 8.0f, 2.0f});
  struct Case { const NodeHistFeature* nf; double fit_prior; bool found; };
  const Case cases[] = {{&flat, kNoLevelEffect, false}, {&flat, 2.0, true},
                        {&apart, kNoLevelEffect, true}, {&apart, 1e9, true}};
  for (const Case& c : cases) {
    BestSplit best;
    scan_categorical(0, *c.nf, 1, split_scratch(), &best, 1.0f, c.fit_prior);
    EXPECT_EQ(best.found, c.found) << c.fit_prior;
  }
  BestSplit own;
  BestSplit with_large_prior;
  scan_categorical(0, apart, 1, split_scratch(), &own, 1.0f);
  scan_categorical(0, apart, 1, split_scratch(), &with_large_prior, 1.0f, 1e9);
  EXPECT_EQ(own.score, with_large_prior.score);
  EXPECT_EQ(own.category_bits, with_large_prior.category_bits);
}

TEST(CategorySmoothing, FirstRootPriorsOnlyForFactorsWithALevelEffect) {
  // Feature 0 numeric, 1 a factor whose levels differ, 2 one whose do not,
  // 3 one whose one-row levels differ a little more than noise would make
  // them: detected, but a prior far above a level's rows.
  NodeHist root;
  root.n_features = 4;
  root.features.resize(4);
  NodeHistFeature& numeric = root.features[0];
  numeric = feature_of({9, 9}, {0.0f, 9.0f}, {1.0f, 10.0f});
  NodeHistFeature& real = root.features[1];
  real = feature_of({6, 6, 6}, {0.0f, 6.0f, 3.0f}, {0.5f, 6.5f, 2.0f});
  NodeHistFeature& flat = root.features[2];
  flat = feature_of({6, 6, 6}, {3.0f, 3.0f, 3.0f}, {3.0f, 3.0f, 3.0f});
  NodeHistFeature& small = root.features[3];
  small = feature_of({2, 2, 2, 2, 2, 2, 2, 2},
                     {0.0f, 2.0f, 0.0f, 2.0f, 0.0f, 2.0f, 0.0f, 2.0f},
                     {0.5f, 2.5f, 0.5f, 2.5f, 0.5f, 2.5f, 0.5f, 2.5f});
  BinTotals small_total;
  std::vector<int32_t> occupied;
  small_total = collect_occupied(small, occupied);
  const double small_prior = level_prior(small, occupied, small_total, 1.0f);
  ASSERT_TRUE(std::isfinite(small_prior));
  ASSERT_GT(small_prior, 2.0);

  std::vector<double> priors;
  fit_level_priors(root, {0, 3, 3, 8}, 1.0f, priors);
  ASSERT_EQ(priors.size(), 4u);
  EXPECT_EQ(priors[0], kNoLevelEffect);
  EXPECT_GT(priors[1], 0.0);
  EXPECT_LT(priors[1], 6.0);
  EXPECT_EQ(priors[2], kNoLevelEffect);
  EXPECT_EQ(priors[3], kNoLevelEffect);
  // The prior scales with the smoothing.
  std::vector<double> doubled;
  fit_level_priors(root, {0, 3, 3, 8}, 2.0f, doubled);
  EXPECT_DOUBLE_EQ(doubled[1], 2.0 * priors[1]);
}

TEST(CategorySmoothing, RareAndAbsentLevelsRouteAsTheFittingRuleSentThem) {
  const double NA = R_NaReal;
  // Level 1: ten rows at 0; level 2: ten rows at 10; level 3: one row at 12;
  // level 4: no row in the node. Shrunk, the lone row of level 3 sorts below
  // level 2 (raw means order 1, 2, 3); both orders send {1} left.
  std::vector<double> codes;
  std::vector<float> y;
  for (int i = 0; i < 10; ++i) { codes.push_back(1); y.push_back(0.0f); }
  for (int i = 0; i < 10; ++i) { codes.push_back(2); y.push_back(10.0f); }
  codes.push_back(3);
  y.push_back(12.0f);
  RMatrix m = make_matrix(codes, 21, 1, {1}, {4});
  Grown g = grow_tree(m, y, 1, 1, {}, 256, 1.0f);
  ASSERT_EQ(g.tree.nodes.size(), 3u);
  const TreeNode& root = g.tree.nodes[0];
  // Prediction on raw codes sends every training row where the partition
  // sent it: the left rows come first in the reordered row list.
  for (int i = 0; i < 21; ++i) {
    const int32_t r = g.rows[i];
    EXPECT_EQ(route_row(g.tree, m.data, m.nrow, r) == root.left, i < 10) << "row " << r;
  }
  // Levels without rows in the node go right, as under the raw rule;
  // missing and uncovered codes follow na_left.
  struct Case { double code; bool left; };
  const Case cases[] = {{1, true}, {2, false}, {3, false}, {4, false},
                        {NA, root.na_left}, {9, root.na_left}, {0, root.na_left}};
  for (const Case& c : cases) {
    EXPECT_EQ(route_row(g.tree, &c.code, 1, 0) == root.left, c.left) << c.code;
  }
}

}  // namespace
