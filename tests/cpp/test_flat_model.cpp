/*
 * Compares predictions from the flattened form of a model with a plain reference that routes each
 * row through each tree and adds up the leaf contributions. Random trees and rows come from one
 * generator with a fixed seed, so the order of the draws decides the data, and adding or moving a
 * draw changes what follows it. A second test walks a model part by part to see that the parts
 * join without gaps, then hands over broken trees that must be refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "boost/Tree.h"
#include "boost/flat_model.h"
#include "boost/predict_rows.h"
#include "boost/split_rule.h"
#include "test_helpers.h"

namespace {

constexpr int32_t kFeatures = 4;  // columns 2 and 3 are categorical
constexpr int32_t kLevels = 3;

// Appends a random subtree in pre-order and returns its root's index.
int32_t grow_random(Tree& tree, std::mt19937& rng, int32_t depth) {
  // The node is remembered by index because the recursive calls append to the same vector and may
  // move its elements, which would leave a reference dangling.
  const int32_t index = static_cast<int32_t>(tree.nodes.size());
  tree.nodes.emplace_back();
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  // The random early stop makes branches of unequal depth; at depth 0 it is not evaluated and uses
  // no draw.
  if (depth == 0 || unit(rng) < 0.2f) {
    TreeNode& leaf = tree.nodes[index];
    leaf.leaf_weight = unit(rng) - 0.5f;
    // Now and then a leaf without values, which adds nothing.
    if (unit(rng) < 0.9f) {
      for (int32_t k = 0; k < kLevels; ++k) leaf.leaf_values.push_back(4.0f * unit(rng) - 2.0f);
    }
    return index;
  }
  TreeNode split;
  split.feature = static_cast<int32_t>(rng() % kFeatures);
  split.na_left = rng() % 2 == 0;
  if (split.feature >= 2) {
    split.is_categorical = true;
    split.n_categories = 1 + static_cast<int32_t>(rng() % 130);  // some past one word
    split.category_bits.assign(category_words(split.n_categories), 0);
    // Category codes start at 1, so the last one equals n_categories.
    for (int32_t c = 1; c <= split.n_categories; ++c) {
      if (rng() % 2 == 0) set_category_bit(split.category_bits, c);
    }
  } else {
    split.threshold = 2.0f * unit(rng) - 1.0f;
  }
  // Stored before the children are grown; their indices are only known afterwards and are filled
  // in below.
  tree.nodes[index] = split;
  const int32_t left = grow_random(tree, rng, depth - 1);
  const int32_t right = grow_random(tree, rng, depth - 1);
  tree.nodes[index].left = left;
  tree.nodes[index].right = right;
  return index;
}

Trained_Model random_model(std::mt19937& rng, int32_t n_trees) {
  Trained_Model m;
  m.n_targets = kLevels;
  m.n_features = kFeatures;
  m.learning_rate = 0.1f;
  m.base_values = {-0.5f, 0.0f, 0.75f};
  for (int32_t t = 0; t < n_trees; ++t) {
    auto tree = std::make_shared<Tree>();
    // Depths 0 to 6, so some trees are a single leaf.
    grow_random(*tree, rng, static_cast<int32_t>(rng() % 7));
    m.trees.push_back(tree);
  }
  m.n_trees = n_trees;
  return m;
}

// Values that exercise every branch of both rules: thresholds' neighbours,
// R's NA, other NaNs, infinities, codes out of range, negative and
// fractional codes, and values too large for a code.
std::vector<double> random_rows(std::mt19937& rng, int32_t n) {
  // 130 is the largest category count a split can get, so 131 is out of range for each of them.
  const double specials[] = {R_NaReal, std::nan(""), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 0.0, -0.0, 1.0, 64.0,
                             65.0, 130.0, 131.0, -3.0, 2.9999, 3e9, -3e9, 1e300};
  std::vector<double> x(static_cast<std::size_t>(n) * kFeatures);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int32_t f = 0; f < kFeatures; ++f) {
    for (int32_t r = 0; r < n; ++r) {
      double v;
      if (unit(rng) < 0.15) {
        v = specials[rng() % (sizeof specials / sizeof specials[0])];
      } else if (f >= 2) {
        // Codes 0 to 139 reach below the first category and past the last.
        v = static_cast<double>(rng() % 140);
      } else {
        // Slightly wider than the thresholds' range of -1 to 1, so some rows fall beyond every
        // cut.
        v = 2.4 * unit(rng) - 1.2;
      }
      x[static_cast<std::size_t>(f) * n + r] = v;
    }
  }
  return x;
}

TEST(FlatModel, PredictionMatchesTheRoutingRuleBitForBit) {
  std::mt19937 rng(20261217);
  const int32_t n = 3000;  // several blocks of rows
  for (int32_t trial = 0; trial < 4; ++trial) {
    const Trained_Model m = random_model(rng, 40);
    const std::vector<double> x = random_rows(rng, n);
    // The reference: each row routed by route_row, contributions in tree order.
    std::vector<double> expected(static_cast<std::size_t>(n) * kLevels);
    for (int32_t r = 0; r < n; ++r) {
      for (int32_t k = 0; k < kLevels; ++k) {
        // Starts from the base value and adds in tree order in double: floating-point sums depend
        // on the order, and the comparison below is on bytes.
        double sum = static_cast<double>(m.base_values[k]);
        for (int32_t t = 0; t < m.n_trees; ++t) {
          const TreeNode& leaf = m.trees[t]->nodes[route_row(*m.trees[t], x.data(), n, r)];
          // Without this skip, a leaf with no values would be indexed past its end.
          if (!leaf_contributes(leaf, kLevels)) continue;
          sum += static_cast<double>(
              leaf_contribution(leaf.leaf_weight, leaf.leaf_values[k], m.learning_rate));
        }
        expected[static_cast<std::size_t>(k) * n + r] = sum;
      }
    }
    std::vector<int32_t> scratch(n);
    // Whole model in one part, and one tree per part; one and two threads.
    for (std::size_t part_bytes : {kPredictPartBytes, std::size_t{1}}) {
      for (int32_t threads : {1, 2}) {
        // The filler shows up in the comparison if an element is left unwritten or is added to
        // instead of set.
        std::vector<double> got(expected.size(), 99.0);
        predict_row_range(m, x.data(), n, 0, n, got.data(), scratch.data(), threads, nullptr,
                          part_bytes);
        // Comparing bytes also tells -0 from +0, which == would treat as equal.
        EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(double)), 0)
            << "trial " << trial << ", part bytes " << part_bytes << ", " << threads
            << " threads";
      }
    }
  }
}

TEST(FlatModel, PartsCoverEveryTreeOnceAndMalformedTreesAreRefused) {
  std::mt19937 rng(7);
  const Trained_Model m = random_model(rng, 25);
  int32_t covered = 0;
  while (covered < m.n_trees) {
    const Flat_Model part = flatten_model(m, covered, 2000);
    // An empty part would never advance covered, so the loop must stop here instead of running
    // forever.
    ASSERT_GE(part.trees.size(), 1u);
    EXPECT_EQ(part.first_tree, covered);
    // The next part starts right after the last tree of this one.
    covered += static_cast<int32_t>(part.trees.size());
  }
  EXPECT_EQ(covered, m.n_trees);

  Trained_Model bad = m;
  auto cycle = std::make_shared<Tree>();
  TreeNode root;
  root.feature = 0;
  root.left = 0;  // leads back to itself
  root.right = 1;
  cycle->nodes = {root, TreeNode{}};
  // The model shares this tree by pointer, so the edits to cycle below reach it without being
  // assigned again. The trees of m stay as they were, since only the list in the copy is replaced.
  bad.trees = {cycle};
  bad.n_trees = 1;
  EXPECT_THROW(flatten_model(bad, 0, kPredictPartBytes), std::runtime_error);
  cycle->nodes[0].left = 5;  // outside the tree
  EXPECT_THROW(flatten_model(bad, 0, kPredictPartBytes), std::runtime_error);
  cycle->nodes[0].left = 1;
  cycle->nodes[0].is_categorical = true;
  cycle->nodes[0].n_categories = 70;  // needs two words
  cycle->nodes[0].category_bits = {0};
  EXPECT_THROW(flatten_model(bad, 0, kPredictPartBytes), std::runtime_error);
}

}  // namespace
