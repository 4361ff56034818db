#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "boost/split_rule.h"
#include "fake_r.h"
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
