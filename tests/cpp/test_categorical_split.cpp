#include <gtest/gtest.h>

#include <vector>

#include "fake_r.h"
#include "grow/split_scan.h"
#include "grow_helpers.h"
#include "hist_views.h"

namespace {

bool bit_set(const TreeNode& n, int code) {
  return ((n.category_bits[code / 64] >> (code % 64)) & 1u) != 0;
}

std::vector<int> left_codes(const TreeNode& n) {
  std::vector<int> codes;
  for (int c = 0; c < 64 * static_cast<int>(n.category_bits.size()); ++c) {
    if (bit_set(n, c)) codes.push_back(c);
  }
  return codes;
}

// One categorical column with `levels` levels.
RMatrix categorical_column(const std::vector<double>& codes, int levels) {
  return make_matrix(codes, static_cast<int>(codes.size()), 1, {1}, {levels});
}

TEST(CategoricalSplit, PrefixesOfTheMeanOrderOnly) {
  // Means: level 3 (-10) < level 1 (0) < level 2 (1). With min_node_size 3,
  // {3} is too small, so {3, 1} is the one admissible prefix; sorting by
  // level code instead would pick {1}, sorting downwards {2}.
  std::vector<double> codes = {3, 1, 1, 1, 2, 2, 2};
  RMatrix m = categorical_column(codes, 3);
  Grown g = grow_tree(m, {-10, 0, 0, 0, 1, 1, 1}, 1, 3);
  ASSERT_EQ(g.tree.nodes.size(), 3u);
  const TreeNode& root = g.tree.nodes[0];
  EXPECT_TRUE(root.is_categorical);
  EXPECT_EQ(root.threshold, 0.0f);
  EXPECT_EQ(root.n_categories, 3);
  EXPECT_EQ(left_codes(root), (std::vector<int>{1, 3}));

  // Same order, but now only the non-prefix {1} | {3, 2} would be
  // admissible: the feature offers nothing and the node stays a leaf.
  std::vector<double> codes2 = {3, 1, 1, 1, 1, 1, 2};
  RMatrix m2 = categorical_column(codes2, 3);
  EXPECT_EQ(grow_tree(m2, {-1, 0, 0, 0, 0, 0, 1}, 1, 2).tree.nodes.size(), 1u);
}

TEST(CategoricalSplit, EqualMeansPutTheLowerCodeFirst) {
  // Every split scores 0; the shortest prefix of the order 1, 2, 3 wins.
  std::vector<double> codes = {3, 2, 1};
  Grown g = grow_tree(categorical_column(codes, 3), {0, 0, 0}, 1, 1);
  ASSERT_EQ(g.tree.nodes.size(), 3u);
  EXPECT_EQ(left_codes(g.tree.nodes[0]), std::vector<int>{1});
}

TEST(CategoricalSplit, AbsentLevelsGoRightAndMissingRowsFollowNaLeft) {
  const double NA = R_NaReal;
  // Levels 3 and 4 occur in the column but not among the node's rows 0-5;
  // rows 4 and 5 are missing and uncovered (code 7).
  std::vector<double> codes = {1, 1, 2, 2, NA, 7, 3, 4};
  RMatrix m = categorical_column(codes, 4);
  Grown g = grow_tree(m, {0, 0, 5, 5, 5, 5, 0, 0}, 1, 1, {0, 1, 2, 3, 4, 5});
  ASSERT_EQ(g.tree.nodes.size(), 3u);
  const TreeNode& root = g.tree.nodes[0];
  EXPECT_EQ(left_codes(root), std::vector<int>{1});
  EXPECT_FALSE(root.na_left);  // the missing rows resemble level 2
  // Partition: 2 rows left, 4 right (smaller left subtree first).
  EXPECT_EQ(root.left, 1);
  EXPECT_EQ(g.tree.nodes[1].leaf_weight, 0.0f);
  EXPECT_EQ(g.tree.nodes[2].leaf_weight, 5.0f);
  for (double code : {3.0, 4.0, 2.0}) {
    EXPECT_EQ(route_row(g.tree, &code, 1, 0), root.right) << code;
  }
}

TEST(CategoricalSplit, EmptyCategoriesTakeNoPartWhateverTheirSums) {
  // After subtraction an empty bin may keep a rounding residue; a negative
  // one would sort first if empty bins were not left out.
  NodeHistFeature nf = feature_of({2, 0, 2}, {0.0f, -0.5f, 10.0f}, {0.0f, 0.25f, 50.0f});
  BestSplit best;
  scan_categorical(4, nf, 1, split_scratch(), &best);
  ASSERT_TRUE(best.found);
  EXPECT_EQ(best.feature, 4);
  EXPECT_TRUE(best.is_categorical);
  EXPECT_EQ(best.split_bin, -1);
  EXPECT_EQ(best.score, 0.0f);
  EXPECT_EQ(best.category_bits, std::vector<uint64_t>{uint64_t{1} << 1});

  // A candidate that is not strictly better leaves the best split alone.
  BestSplit held;
  held.score = 0.0f;
  held.feature = 1;
  held.found = true;
  scan_categorical(4, nf, 1, split_scratch(), &held);
  EXPECT_EQ(held.feature, 1);
  EXPECT_TRUE(held.category_bits.empty());
}

TEST(CategoricalSplit, BitsetHasFloorOfLOver64PlusOneWords) {
  for (int L : {63, 64}) {
    // One row per level; the last level stands out and is sent left alone.
    std::vector<double> codes(L);
    std::vector<float> y(L, 0.0f);
    for (int i = 0; i < L; ++i) codes[i] = i + 1;
    y[L - 1] = -100.0f;
    Grown g = grow_tree(categorical_column(codes, L), y, 1, 1);
    ASSERT_EQ(g.tree.nodes.size(), 3u) << L;
    const TreeNode& root = g.tree.nodes[0];
    EXPECT_EQ(root.n_categories, L);
    EXPECT_EQ(root.category_bits.size(), L == 63 ? 1u : 2u);
    EXPECT_EQ(left_codes(root), std::vector<int>{L});
    EXPECT_FALSE(bit_set(root, 0));
    double top = L;
    EXPECT_EQ(route_row(g.tree, &top, 1, 0), root.left);
  }
}

TEST(CategoricalSplit, UnsplittableCategoricalColumns) {
  const double NA = R_NaReal;
  // Column 0 has one level (no bins); column 1 shows only level 2 among its
  // non-missing rows, however many rows are missing. Neither splits, but
  // the search still runs and draws once.
  std::vector<double> x = {1, 1, 1, 1, 1, 1, 2, NA, 2, NA, NA, 2};
  RMatrix m = make_matrix(x, 6, 2, {1, 1}, {1, 3});
  fake_r::reset_generator();
  Grown g = grow_tree(m, {0, 9, 0, 9, 9, 0}, 3, 1);
  EXPECT_EQ(g.tree.nodes.size(), 1u);
  EXPECT_EQ(fake_r::draws_made(), 1);
}

}  // namespace
