/*
 * Builds small trees by hand and checks the index of the node where route_row ends for numeric,
 * categorical and missing values. The last test holds the inline NA check to R's own, which tells
 * NA from a plain NaN.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "boost/Tree.h"
#include "test_helpers.h"

namespace {

// Root splitting on column 0 with leaves 1 (left) and 2 (right).
Tree stump(TreeNode root) {
  root.feature = 0;
  root.left = 1;
  root.right = 2;
  Tree t;
  t.nodes = {root, TreeNode{}, TreeNode{}};
  return t;
}

// Passes x as a 1 x 1 matrix, so the tree may split on column 0 only.
int32_t route_value(const Tree& t, double x) { return route_row(t, &x, 1, 0); }

TEST(Routing, NumericThresholdNaAndNaN) {
  TreeNode root;
  root.threshold = 0.5f;
  root.na_left = false;
  Tree t = stump(root);
  EXPECT_EQ(route_value(t, 0.5), 1);
  // Near 0.5 floats lie about 6e-8 apart, so 1e-12 is lost in rounding and the value equals the
  // threshold, which goes left.
  EXPECT_EQ(route_value(t, 0.5 + 1e-12), 1);  // the same float
  EXPECT_EQ(route_value(t, 0.6), 2);
  EXPECT_EQ(route_value(t, R_NaReal), 2);     // follows na_left
  t.nodes[0].na_left = true;
  EXPECT_EQ(route_value(t, R_NaReal), 1);
  EXPECT_EQ(route_value(t, std::nan("")), 2);  // a plain NaN goes right
}

TEST(Routing, CategoricalBitsAndUncoveredCodes) {
  TreeNode root;
  root.is_categorical = true;
  root.n_categories = 3;
  // Bit c stands for code c, so codes 1 and 3 go left, while 2 is covered but unset and goes
  // right.
  root.category_bits = {(1u << 1) | (1u << 3)};
  for (bool na_left : {true, false}) {
    root.na_left = na_left;
    Tree t = stump(root);
    int32_t na_leaf = na_left ? 1 : 2;
    EXPECT_EQ(route_value(t, 1), 1);
    EXPECT_EQ(route_value(t, 3), 1);
    EXPECT_EQ(route_value(t, 3.9), 1);
    EXPECT_EQ(route_value(t, 2), 2);
    // Codes outside 1 to 3 follow na_left, and so does a plain NaN, unlike at a numeric split.
    for (double x : {0.0, -1.0, 4.0, std::numeric_limits<double>::infinity(), R_NaReal,
                     std::nan(""), 3e9}) {
      EXPECT_EQ(route_value(t, x), na_leaf) << x;
    }
  }
}

TEST(Routing, CodeSixtyFourUsesTheSecondWord) {
  TreeNode root;
  root.is_categorical = true;
  root.n_categories = 64;
  // 64 / 64 = 1 and 64 % 64 = 0: the lowest bit of word 1.
  root.category_bits = {0, 1};  // bit 64
  Tree t = stump(root);
  EXPECT_EQ(route_value(t, 64), 1);
  EXPECT_EQ(route_value(t, 63), 2);
}

TEST(Routing, LeavesAndRowPositions) {
  Tree single;
  single.nodes = {TreeNode{}};
  EXPECT_EQ(route_value(single, 123), 0);

  TreeNode half_split;  // a feature but no right child is still a leaf
  half_split.feature = 0;
  half_split.left = 1;
  Tree t;
  t.nodes = {half_split, TreeNode{}};
  EXPECT_EQ(route_value(t, 1), 0);

  // Column 1 of a 3 x 2 matrix is read at 1 * nrow + row.
  TreeNode root;
  root.threshold = 0;
  Tree s = stump(root);
  s.nodes[0].feature = 1;
  // Column 0 is all -5, so reading it by mistake would send rows 0 and 2 left.
  std::vector<double> x = {-5, -5, -5, 1, -1, 1};
  EXPECT_EQ(route_row(s, x.data(), 3, 0), 2);
  EXPECT_EQ(route_row(s, x.data(), 3, 1), 1);
  EXPECT_EQ(route_row(s, x.data(), 3, 2), 2);
}

}  // namespace

namespace {

TEST(Routing, InlineNaTestAgreesWithR) {
  for (double x : {R_NaReal, std::nan(""), -std::nan(""), 0.0, 1.0, -1.0,
                   std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(is_na_value(x), R_IsNA(x) != 0) << x;
  }
}

}  // namespace
