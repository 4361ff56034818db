#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fake_r.h"
#include "grow_helpers.h"

namespace {

// For F = 2 a single draw decides the order: u < 0.5 swaps the two features.
const double KEEP_ORDER = 0.9;
const double SWAP_ORDER = 0.1;

TEST(GrowNode, MaxDepthZeroIsOneLeafWithTheMeanAndNoDraws) {
  fake_r::reset_generator();
  std::vector<double> x = {1, 2, 3, 4, 5, 6, 7, 8};
  RMatrix m = make_matrix(x, 4, 2);
  Grown g = grow_tree(m, {1.0f, 2.0f, 4.0f, 8.0f}, 0, 1);
  ASSERT_EQ(g.tree.nodes.size(), 1u);
  const TreeNode& root = g.tree.nodes[0];
  EXPECT_TRUE(root.is_leaf());
  EXPECT_EQ(root.leaf_weight, 15.0f / 4.0f);
  EXPECT_TRUE(root.leaf_values.empty());
  EXPECT_EQ(fake_r::draws_made(), 0);
}

TEST(GrowNode, SmallNodesDrawNothingAndUnsplittableNodesStillDraw) {
  const double NA = R_NaReal;
  // 5 rows, min_node_size 3: fewer than 6 rows, a leaf without any draw.
  std::vector<double> x = {1, 2, 3, 4, 5, 5, 4, 3, 2, 1, 1, 1, 2, 2, 2};
  RMatrix m = make_matrix(x, 5, 3);
  std::vector<float> y = {0, 1, 2, 3, 4};
  fake_r::reset_generator();
  EXPECT_EQ(grow_tree(m, y, 3, 3).tree.nodes.size(), 1u);
  EXPECT_EQ(fake_r::draws_made(), 0);

  // All rows share one bin in every feature: the search runs (F-1 draws) and
  // finds nothing.
  std::vector<double> same = {7, 7, 7, 7, NA, 3, 3, 3, 3, 3, 1, 1, 1, 1, 1};
  RMatrix ms = make_matrix(same, 5, 3);
  fake_r::reset_generator();
  EXPECT_EQ(grow_tree(ms, y, 3, 1).tree.nodes.size(), 1u);
  EXPECT_EQ(fake_r::draws_made(), 2);

  // At most one non-missing row per feature: nothing to split either.
  std::vector<double> sparse = {1, NA, NA, NA, NA, NA, 2, NA, NA, NA};
  RMatrix mp = make_matrix(sparse, 5, 2);
  fake_r::reset_generator();
  EXPECT_EQ(grow_tree(mp, y, 3, 1).tree.nodes.size(), 1u);
  EXPECT_EQ(fake_r::draws_made(), 1);
}

TEST(GrowNode, ExactlyTwiceMinNodeSizeSplitsOnlyIntoHalves) {
  // The best unconstrained cut would isolate row 0; with min_node_size 2 and
  // four rows only the 2|2 cut is admissible.
  std::vector<double> x = {1, 2, 3, 4};
  RMatrix m = make_matrix(x, 4, 1);
  fake_r::reset_generator();
  Grown g = grow_tree(m, {-10.0f, 1.0f, 2.0f, 3.0f}, 1, 2);
  ASSERT_EQ(g.tree.nodes.size(), 3u);
  EXPECT_EQ(g.tree.nodes[0].threshold, 2.5f);
  EXPECT_EQ(fake_r::draws_made(), 0);  // one feature: F-1 = 0 draws
}

TEST(GrowNode, EqualFeaturesGoToTheFirstInShuffledOrder) {
  // Two identical columns give exactly equal scores.
  std::vector<double> x = {1, 2, 3, 4, 1, 2, 3, 4};
  RMatrix m = make_matrix(x, 4, 2);
  std::vector<float> y = {0, 0, 5, 5};
  for (auto [u, expected] : {std::pair<double, int>{KEEP_ORDER, 0}, {SWAP_ORDER, 1}}) {
    fake_r::reset_generator();
    fake_r::script_uniforms({u});
    Grown g = grow_tree(m, y, 1, 1);
    EXPECT_EQ(g.tree.nodes[0].feature, expected) << u;
    EXPECT_EQ(fake_r::draws_made(), 1);
  }
}

TEST(GrowNode, ShuffleSwapsDownwardFromTheLastPosition) {
  // Three identical columns; the winner is the first entry of the order.
  // Draws go to positions 2 then 1, with j = floor((i+1)u) clamped to i.
  std::vector<double> x = {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4};
  RMatrix m = make_matrix(x, 4, 3);
  struct Case {
    std::vector<double> draws;
    int expected;
  };
  const std::vector<Case> cases = {
      {{0.0, 0.9}, 2},  // [2,1,0]
      {{0.5, 0.0}, 2},  // [0,2,1] -> [2,0,1]
      {{0.9, 0.0}, 1},  // [0,1,2] -> [1,0,2]
      {{0.7, 0.6}, 0},  // j = 2, then j = 1: no swaps
      {{1.0, 1.0}, 0},  // j clamped to i: no swaps
  };
  for (const Case& c : cases) {
    fake_r::reset_generator();
    fake_r::script_uniforms(c.draws);
    Grown g = grow_tree(m, {0, 0, 5, 5}, 1, 1);
    EXPECT_EQ(g.tree.nodes[0].feature, c.expected) << c.draws[0] << "," << c.draws[1];
    EXPECT_EQ(fake_r::draws_made(), 2);
  }
}

TEST(GrowNode, EqualCutsInOneFeatureKeepTheLowerOne) {
  // {1}|{2,3,4} and {1,2,3}|{4} score the same.
  std::vector<double> x = {1, 2, 3, 4};
  RMatrix m = make_matrix(x, 4, 1);
  Grown g = grow_tree(m, {0, 1, 1, 0}, 1, 1);
  ASSERT_EQ(g.tree.nodes.size(), 3u);
  const TreeNode& root = g.tree.nodes[0];
  EXPECT_EQ(root.threshold, 1.5f);
  EXPECT_FALSE(root.is_categorical);
  EXPECT_EQ(root.n_categories, 0);
  EXPECT_TRUE(root.category_bits.empty());
  EXPECT_TRUE(root.na_left);  // no missing rows
  // Inner nodes keep their own mean.
  EXPECT_EQ(root.leaf_weight, 0.5f);
}

TEST(GrowNode, ThresholdIsMidwayBetweenOccupiedNeighbourBins) {
  // Bins {1,2,3} {4,5,6} {7,8,9} {10,11,12}; the node holds no row of the
  // second bin, so the cut lies between the values 3 and 7.
  std::vector<double> x = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  RMatrix m = make_matrix(x, 12, 1);
  std::vector<float> y = {0, 0, 0, 9, 9, 9, 5, 5, 5, 5, 5, 5};
  Grown g = grow_tree(m, y, 1, 1, {0, 1, 2, 6, 7, 8, 9, 10, 11}, 4);
  ASSERT_EQ(g.tree.nodes.size(), 3u);
  EXPECT_EQ(g.tree.nodes[0].threshold, 5.0f);
}

TEST(GrowNode, MissingRowsDirection) {
  const double NA = R_NaReal;
  struct Case {
    const char* name;
    std::vector<float> y;
    int min_node_size;
    bool splits;
    bool na_left;
  };
  // Rows 0-1: bin 0, rows 2-4: bin 1, rows 5-8 missing.
  std::vector<double> x = {1, 1, 2, 2, 2, NA, NA, NA, NA};
  RMatrix m = make_matrix(x, 9, 1);
  const std::vector<Case> cases = {
      // Both directions score the same: missing rows go left.
      {"tie", {0, 2, 0, 2, 0, 0, 2, 0, 2}, 1, true, true},
      {"right is better", {0, 0, 9, 9, 9, 9, 9, 9, 9}, 1, true, false},
      {"left is better", {9, 9, 0, 0, 0, 9, 9, 9, 9}, 1, true, true},
      // min_node_size 3 with 2 rows left, 3 right and 4 missing: only
      // missing-left is admissible, although missing-right would be better.
      {"only left admissible", {0, 0, 9, 9, 9, 9, 9, 9, 9}, 3, true, true},
      // min_node_size 4: 2+4 | 3 and 2 | 3+4 both leave a side too small.
      {"neither admissible", {0, 0, 9, 9, 9, 9, 9, 9, 9}, 4, false, true},
  };
  for (const Case& c : cases) {
    Grown g = grow_tree(m, c.y, 1, c.min_node_size);
    ASSERT_EQ(g.tree.nodes.size(), c.splits ? 3u : 1u) << c.name;
    if (!c.splits) continue;
    const TreeNode& root = g.tree.nodes[0];
    EXPECT_EQ(root.na_left, c.na_left) << c.name;
    EXPECT_EQ(root.threshold, 1.5f) << c.name;
    // The partition followed the direction: the left child holds 2 (+4) rows.
    int32_t left_rows = c.na_left ? 6 : 2;
    int32_t li = root.left;
    int32_t ri = root.right;
    EXPECT_EQ(li, left_rows <= 9 - left_rows ? 1 : 2) << c.name;
    EXPECT_EQ(ri, 3 - li) << c.name;
  }
}

TEST(GrowNode, SmallerChildSubtreeComesFirst) {
  // Root cut at 4.5 isolates rows {0..3} (4 rows) from {4..9} (6 rows).
  std::vector<double> x = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  std::vector<float> y_small_left = {0, 0, 1, 1, 10, 10, 10, 12, 12, 12};
  std::vector<float> y_small_right = {10, 10, 10, 12, 12, 12, 0, 0, 1, 1};
  RMatrix m = make_matrix(x, 10, 1);

  Grown a = grow_tree(m, y_small_left, 2, 1);
  ASSERT_EQ(a.tree.nodes.size(), 7u);
  EXPECT_EQ(a.tree.nodes[0].threshold, 4.5f);
  EXPECT_EQ(a.tree.nodes[0].left, 1);
  EXPECT_EQ(a.tree.nodes[0].right, 4);
  EXPECT_EQ(a.tree.nodes[1].leaf_weight, 0.5f);

  Grown b = grow_tree(m, y_small_right, 2, 1);
  ASSERT_EQ(b.tree.nodes.size(), 7u);
  EXPECT_EQ(b.tree.nodes[0].threshold, 6.5f);
  EXPECT_EQ(b.tree.nodes[0].right, 1);
  EXPECT_EQ(b.tree.nodes[0].left, 4);
  EXPECT_EQ(b.tree.nodes[1].leaf_weight, 0.5f);

  // Equal halves: the left subtree first.
  std::vector<double> x4 = {1, 2, 3, 4};
  Grown c = grow_tree(make_matrix(x4, 4, 1), {0, 0, 5, 5}, 1, 1);
  EXPECT_EQ(c.tree.nodes[0].left, 1);
  EXPECT_EQ(c.tree.nodes[0].right, 2);
  EXPECT_EQ(c.tree.nodes[1].leaf_weight, 0.0f);
  EXPECT_EQ(c.tree.nodes[2].leaf_weight, 5.0f);
}

TEST(GrowNode, NodeMeanSumsTheHistogramInBinOrder) {
  const double NA = R_NaReal;
  // In row order 1e8 + 1 loses the 1, so the row sum is 1 (mean 0.25);
  // summed per bin (bin 0 holds the two 1s) it is 2 (mean 0.5).
  std::vector<double> x = {2, 1, 2, 1};
  std::vector<float> y = {1e8f, 1.0f, -1e8f, 1.0f};
  RMatrix m = make_matrix(x, 4, 1);
  EXPECT_EQ(grow_tree(m, y, 0, 1).tree.nodes[0].leaf_weight, 0.5f);

  // No feature has bins: the rows are summed in list order.
  std::vector<double> none = {NA, NA, NA, NA};
  RMatrix mn = make_matrix(none, 4, 1);
  EXPECT_EQ(grow_tree(mn, y, 0, 1).tree.nodes[0].leaf_weight, 0.25f);

  // The larger child's histogram is its parent's minus the smaller child's:
  // column 0 (one bin, so it carries the node sums) gives 1e8 + 1 + 1 = 1e8
  // for the parent and 1e8 for the left row, hence a right-child sum of 0.
  std::vector<double> two = {5, 5, 5, 0, 1, 1};
  RMatrix mt = make_matrix(two, 3, 2);
  Grown g = grow_tree(mt, {1e8f, 1.0f, 1.0f}, 1, 1);
  ASSERT_EQ(g.tree.nodes.size(), 3u);
  EXPECT_EQ(g.tree.nodes[0].feature, 1);
  EXPECT_EQ(g.tree.nodes[1].leaf_weight, 1e8f);
  EXPECT_EQ(g.tree.nodes[2].leaf_weight, 0.0f);

  // Mirrored: the right child is the smaller one and is built directly.
  std::vector<double> mirrored = {5, 5, 5, 0, 0, 1};
  RMatrix mm = make_matrix(mirrored, 3, 2);
  Grown h = grow_tree(mm, {1.0f, 1.0f, 1e8f}, 1, 1);
  ASSERT_EQ(h.tree.nodes.size(), 3u);
  EXPECT_EQ(h.tree.nodes[0].right, 1);
  EXPECT_EQ(h.tree.nodes[1].leaf_weight, 1e8f);
  EXPECT_EQ(h.tree.nodes[2].leaf_weight, 0.0f);
}

}  // namespace
