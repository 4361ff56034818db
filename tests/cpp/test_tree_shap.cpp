/*
 * Checks per-feature tree contributions against slow reference calculations, and checks the node
 * covers those contributions average with. Hand-built trees go through model_of into a
 * Trained_Model. contributions() runs shap_model and then feature_contributions, and at() reads
 * the resulting array. The reference side walks the same trees recursively in expected_output, and
 * brute_force combines those walks over feature subsets. Later tests compute covers from
 * row-to-leaf assignments, check them after boosting rounds, and send them through serialize_model
 * and deserialize_model. A tree's covers must stay parallel to its nodes, with each split's cover
 * equal to the sum of its children's.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "boost/Tree.h"
#include "boost/model_io.h"
#include "boost/node_covers.h"
#include "boost/predict_rows.h"
#include "boost/split_rule.h"
#include "boost/tree_shap.h"
#include "boost_fixture.h"
#include "data/r_runtime.h"
#include "fake_r.h"
#include "tree_builders.h"

namespace {

// Four features, two levels. Feature 0 is split twice on one path, feature 1
// is categorical (codes 1 and 3 go left), feature 2 sends missing values
// left, and one leaf holds no training weight.
std::shared_ptr<Tree> small_tree() {
  auto tree = std::make_shared<Tree>();
  TreeNode cat;
  cat.feature = 1;
  cat.is_categorical = true;
  cat.n_categories = 4;
  // One bit per category code: bits 1 and 3 give the value 10, so codes 1 and 3 go left to node 3
  // and the other codes below 4 go right to node 4.
  cat.category_bits = {(uint64_t{1} << 1) | (uint64_t{1} << 3)};
  cat.na_left = false;
  cat.left = 3;
  cat.right = 4;
  // Children are indices into this vector, so inserting or reordering nodes means renumbering the
  // links here, the cover list below and the leaf numbers used by the NodeCovers test.
  tree->nodes = {numeric_split(0, 0.5f, false, 1, 2),
                 cat,
                 numeric_split(2, 1.0f, true, 5, 6),
                 numeric_split(0, 0.2f, true, 7, 8),
                 leaf(0.5f, {1.5f, -2.0f}),
                 numeric_split(3, 0.0f, false, 9, 10),
                 leaf(-1.0f, {0.25f, 3.0f}),
                 leaf(2.0f, {1.0f, 1.0f}),
                 leaf(-0.5f, {4.0f, -1.0f}),
                 leaf(1.0f, {8.0f, 8.0f}),
                 leaf(0.75f, {-2.0f, 0.5f})};
  // One cover per node, in node order, and each split equals its children: 100 = 60 + 40, 60 = 25
  // + 35, 40 = 30 + 10, 25 = 10 + 15, 30 = 0 + 30. The zero belongs to leaf 9, whose share of node
  // 5 is therefore 0/30.
  tree->cover = {100, 60, 40, 25, 35, 30, 10, 10, 15, 0, 30};
  return tree;
}

Trained_Model model_of(std::vector<std::shared_ptr<Tree>> trees, int32_t n_features,
                       int32_t n_targets) {
  Trained_Model m;
  m.n_targets = n_targets;
  m.n_features = n_features;
  m.learning_rate = 0.3f;
  m.base_values.assign(static_cast<std::size_t>(n_targets), 0.0f);
  // Each level gets its own base value, -1.0 for k = 0 and -0.5 for k = 1, so a bias stored under
  // the wrong level shows up in the comparisons.
  for (int32_t k = 0; k < n_targets; ++k) m.base_values[k] = 0.5f * static_cast<float>(k) - 1.0f;
  m.trees = std::move(trees);
  // Counted from m.trees, because the parameter has already been moved from.
  m.n_trees = static_cast<int32_t>(m.trees.size());
  return m;
}

// Missing values are settled first, before the number reaches a threshold comparison or a
// conversion to a category code. A categorical value that category_code cannot convert follows the
// missing direction as well.
bool left_of(const TreeNode& node, double x) {
  if (is_na_value(x)) return node.na_left;
  if (!node.is_categorical) return value_goes_left(x, node.threshold);
  int32_t code;
  if (!category_code(x, &code)) return node.na_left;
  return code_goes_left(node.category_bits, node.n_categories, node.na_left, code);
}

// The expected output of level k of `tree` when the features in `known`
// (a bit set) take the row's values: a known feature's split follows the
// row, any other split averages its children by their covers.
double expected_output(const Trained_Model& m, const Tree& tree, int32_t j, const double* row,
                       unsigned known, int32_t k) {
  const TreeNode& node = tree.nodes[j];
  if (node.is_leaf()) {
    // A leaf that leaf_contributes rejects counts as zero, and the others go through
    // leaf_contribution with the model's learning rate, so the results are on the scale of
    // predictions rather than raw leaf values.
    return leaf_contributes(node, m.n_targets)
               ? leaf_contribution(node.leaf_weight, node.leaf_values[k], m.learning_rate)
               : 0.0;
  }
  // The test is by feature, not by node, so when feature 0 is known both of its splits on the path
  // (nodes 0 and 3) follow the row, and when it is unknown both are averaged.
  if (known & (1u << node.feature)) {
    return expected_output(m, tree, left_of(node, row[node.feature]) ? node.left : node.right,
                           row, known, k);
  }
  const double c = tree.cover[j];
  double out = 0.0;
  // A split without any cover has no shares to average by, and the guard avoids dividing zero by
  // zero. Otherwise the shares sum to one: at the small tree's root they are 60/100 and 40/100.
  if (c > 0.0) {
    out += tree.cover[node.left] / c * expected_output(m, tree, node.left, row, known, k);
    out += tree.cover[node.right] / c * expected_output(m, tree, node.right, row, known, k);
  }
  return out;
}

// Shapley values over every subset of the model's features, summed over trees.
std::vector<double> brute_force(const Trained_Model& m, const double* row, int32_t k) {
  const int32_t p = m.n_features;
  std::vector<double> phi(static_cast<std::size_t>(p), 0.0);
  std::vector<double> factorial(static_cast<std::size_t>(p) + 1, 1.0);
  for (int32_t i = 1; i <= p; ++i) factorial[i] = factorial[i - 1] * i;
  for (const auto& tree : m.trees) {
    for (int32_t f = 0; f < p; ++f) {
      for (unsigned s = 0; s < (1u << p); ++s) {
        // Only subsets without f are used, since each is compared with itself plus f. With p = 4
        // that leaves 8 of the 16 subsets per feature. The bit set is an unsigned int, so p has to
        // stay well below 32, and the cost doubles with each feature.
        if (s & (1u << f)) continue;
        const int32_t size = __builtin_popcount(s);
        // The Shapley weight |S|! (p - |S| - 1)! / p!. For p = 4 it is 6/24, 2/24, 2/24 and 6/24
        // for sizes 0 to 3; with 1, 3, 3 and 1 subsets of those sizes the weights sum to 1.
        const double weight = factorial[size] * factorial[p - size - 1] / factorial[p];
        phi[f] += weight * (expected_output(m, *tree, 0, row, s | (1u << f), k) -
                            expected_output(m, *tree, 0, row, s, k));
      }
    }
  }
  return phi;
}

// Contributions of all rows of `x` (n rows): n x (p + 1) x K.
std::vector<double> contributions(const Trained_Model& m, const std::vector<double>& x,
                                  int32_t n, int32_t threads = 1) {
  const Shap_Model shap = shap_model(m, m.n_trees);
  // The -9 filler makes a cell that feature_contributions fails to write stand out instead of
  // passing as a zero contribution.
  std::vector<double> out(static_cast<std::size_t>(n) * (m.n_features + 1) * m.n_targets, -9.0);
  feature_contributions(shap, x.data(), n, 0, n, out.data(), threads);
  return out;
}

double at(const std::vector<double>& out, int32_t n, int32_t p, int32_t r, int32_t j, int32_t k) {
  // Rows vary fastest, then features, then levels, and j = p is the bias column. With n = 12 and p
  // = 4, row 2's bias for level 1 is at 2 + 12 * (4 + 5 * 1) = 110 of 120 cells.
  return out[r + static_cast<std::size_t>(n) * (j + static_cast<std::size_t>(p + 1) * k)];
}

// Rows of the small tree's four features, column-major: every way through
// it, a missing value at every split, an unseen and a fractional code.
std::vector<double> small_rows(int32_t* n) {
  const double na = R_NaReal;
  // Some values sit exactly on a threshold, such as 1.0 for feature 2 and 0 for feature 3. Splits
  // off a row's own path matter too, because the subset walks reach them whenever a feature above
  // is unknown.
  const std::vector<std::vector<double>> rows = {
      {0.1, 1, 0.5, -1},  {0.3, 3, 2.0, 1},   {0.9, 2, 0.5, -1}, {0.9, 4, 0.5, 1},
      {0.7, 1, 3.0, 0},   {na, 1, na, na},    {0.1, na, 0.2, 5}, {0.45, 7, na, -2},
      {0.2, 3.7, 1.0, 0}, {0.6, 0, -1.0, na}, {na, 2, 9, -9},    {0.19, 1, 1.5, 0.1}};
  *n = static_cast<int32_t>(rows.size());
  std::vector<double> x(4 * rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t f = 0; f < 4; ++f) x[f * rows.size() + r] = rows[r][f];
  }
  return x;
}

TEST(TreeShap, AgreesWithShapleyValuesOverEverySubset) {
  // A second tree splits on feature 3 only, so the sum over trees is checked too.
  auto second = std::make_shared<Tree>();
  second->nodes = {numeric_split(3, 0.5f, true, 1, 2), leaf(1.0f, {-1.0f, 2.0f}),
                   leaf(-1.0f, {0.5f, 0.5f})};
  second->cover = {7, 3, 4};
  const Trained_Model m = model_of({small_tree(), second}, 4, 2);
  int32_t n = 0;
  const std::vector<double> x = small_rows(&n);
  const std::vector<double> out = contributions(m, x, n);
  for (int32_t r = 0; r < n; ++r) {
    double row[4];
    // The recursive walk wants one row side by side, so it is gathered from the column-major
    // input.
    for (int32_t f = 0; f < 4; ++f) row[f] = x[f * n + r];
    for (int32_t k = 0; k < 2; ++k) {
      const std::vector<double> phi = brute_force(m, row, k);
      for (int32_t f = 0; f < 4; ++f) {
        EXPECT_NEAR(at(out, n, 4, r, f, k), phi[f], 1e-12) << "row " << r << " feature " << f;
      }
      // The bias is every tree's output with no feature known.
      double bias = m.base_values[k];
      for (const auto& tree : m.trees) bias += expected_output(m, *tree, 0, row, 0u, k);
      EXPECT_NEAR(at(out, n, 4, r, 4, k), bias, 1e-12);
    }
  }
}

TEST(TreeShap, BiasAndContributionsAddUpToTheRawPrediction) {
  const Trained_Model m = model_of({small_tree(), small_tree()}, 4, 2);
  int32_t n = 0;
  const std::vector<double> x = small_rows(&n);
  const std::vector<double> out = contributions(m, x, n);
  std::vector<double> pred(static_cast<std::size_t>(n) * 2);
  std::vector<int32_t> leaves(static_cast<std::size_t>(n));
  predict_rows(m, x.data(), n, pred.data(), leaves.data());
  for (int32_t r = 0; r < n; ++r) {
    for (int32_t k = 0; k < 2; ++k) {
      double sum = 0.0;
      for (int32_t j = 0; j <= 4; ++j) sum += at(out, n, 4, r, j, k);
      // Predictions are stored level by level, n rows each. The tolerance grows with the size of
      // the prediction because the two sides add their terms in different orders.
      EXPECT_NEAR(sum, pred[k * n + r], 1e-12 * (1.0 + std::fabs(pred[k * n + r])));
    }
  }
}

TEST(TreeShap, UnusedFeaturesGetZeroAndSymmetricFeaturesShareEqually) {
  // f(x) depends on x0 and x1 symmetrically: the leaves of (left, right) and
  // (right, left) agree, and the covers are those of two independent
  // features with the same shares (0.4 left). Features 2 and 3 are never
  // split on.
  auto tree = std::make_shared<Tree>();
  tree->nodes = {numeric_split(0, 0.5f, true, 1, 2), numeric_split(1, 0.5f, true, 3, 4),
                 numeric_split(1, 0.5f, true, 5, 6), leaf(1.0f, {1.0f, 4.0f}),
                 leaf(1.0f, {2.0f, -1.0f}),         leaf(1.0f, {2.0f, -1.0f}),
                 leaf(1.0f, {5.0f, 0.5f})};
  // Independence fixes the leaf covers: 0.4 * 0.4 * 100 = 16, 0.4 * 0.6 * 100 = 24 for both mixed
  // leaves, and 0.6 * 0.6 * 100 = 36. Other covers would break the symmetry even with equal leaf
  // values.
  tree->cover = {100, 40, 60, 16, 24, 24, 36};
  const Trained_Model m = model_of({tree}, 4, 2);
  const int32_t n = 4;
  // Column-major, four rows per feature. Rows 0 and 1 are (0.2, 0.3) and (0.9, 0.6), while rows 2
  // and 3 are (0.1, 0.8) and (0.7, 0.2), on opposite sides of the 0.5 thresholds.
  const std::vector<double> x = {0.2, 0.9, 0.1, 0.7, 0.3, 0.6, 0.8, 0.2,
                                 5.0, R_NaReal, -1.0, 0.0, 1.0, 2.0, 3.0, R_NaReal};
  const std::vector<double> out = contributions(m, x, n);
  for (int32_t r = 0; r < n; ++r) {
    for (int32_t k = 0; k < 2; ++k) {
      // Exact zero, not a tolerance: a feature without a split must receive nothing, whatever its
      // value, missing included.
      EXPECT_EQ(at(out, n, 4, r, 2, k), 0.0);
      EXPECT_EQ(at(out, n, 4, r, 3, k), 0.0);
    }
  }
  // Rows 0 and 1 have both features on one side: equal shares.
  for (int32_t r : {0, 1}) {
    for (int32_t k = 0; k < 2; ++k) {
      EXPECT_NEAR(at(out, n, 4, r, 0, k), at(out, n, 4, r, 1, k), 1e-12);
      // Without this, output that was zero everywhere would satisfy the equal-shares check.
      EXPECT_NE(at(out, n, 4, r, 0, k), 0.0);
    }
  }
  // Swapping the two features of a row swaps their contributions.
  EXPECT_NEAR(at(out, n, 4, 2, 0, 0), at(out, n, 4, 3, 1, 0), 1e-12);
  EXPECT_NEAR(at(out, n, 4, 2, 1, 1), at(out, n, 4, 3, 0, 1), 1e-12);
}

TEST(TreeShap, ThreadsAndRangesGiveTheSameBits) {
  const Trained_Model m = model_of({small_tree(), small_tree(), small_tree()}, 4, 2);
  int32_t n0 = 0;
  const std::vector<double> base = small_rows(&n0);
  const int32_t n = 40 * n0;
  std::vector<double> x(static_cast<std::size_t>(4) * n);
  for (int32_t f = 0; f < 4; ++f) {
    for (int32_t r = 0; r < n; ++r) x[f * n + r] = base[f * n0 + r % n0];
  }
  const std::vector<double> one = contributions(m, x, n, 1);
  const Shap_Model shap = shap_model(m, m.n_trees);
  for (int32_t threads : {2, 3}) {
    std::vector<double> pieces(one.size(), -9.0);
    // The 12 base rows repeated 40 times give n = 480, cut into uneven pieces of 5, 96, 232 and
    // 147 rows. Each call gets the full x and the full output array, so a range has to write at
    // its absolute row positions.
    const int32_t cuts[] = {0, 5, 101, 333, n};
    for (std::size_t c = 0; c + 1 < sizeof cuts / sizeof cuts[0]; ++c) {
      feature_contributions(shap, x.data(), n, cuts[c], cuts[c + 1], pieces.data(), threads);
    }
    // Compares bytes, so even a last-bit difference from another summation order fails.
    EXPECT_EQ(std::memcmp(pieces.data(), one.data(), one.size() * sizeof(double)), 0);
  }
}

TEST(TreeShap, FewerTreesAndMissingCovers) {
  auto second = small_tree();
  // The large leaf values make the second tree's influence obvious if it were included when only
  // one tree is asked for.
  second->nodes[4].leaf_values = {100.0f, 100.0f};
  const Trained_Model m = model_of({small_tree(), second}, 4, 2);
  int32_t n = 0;
  const std::vector<double> x = small_rows(&n);
  const Trained_Model head = model_of({small_tree()}, 4, 2);
  std::vector<double> first(static_cast<std::size_t>(n) * 5 * 2);
  feature_contributions(shap_model(m, 1), x.data(), n, 0, n, first.data());
  EXPECT_EQ(first, contributions(head, x, n));
  EXPECT_EQ(shap_model(m, 0).roots.size(), 0u);

  Trained_Model old = m;
  // Copying a Trained_Model copies shared pointers, so the tree itself is cloned before its covers
  // are cleared; otherwise m would lose them too.
  auto bare = std::make_shared<Tree>(*second);
  bare->cover.clear();
  old.trees[1] = bare;
  // Only the first n trees asked about count: one tree still has its covers, two include the bare
  // one.
  EXPECT_TRUE(model_has_covers(old, 1));
  EXPECT_FALSE(model_has_covers(old, 2));
  EXPECT_THROW(shap_model(old, 2), std::runtime_error);
}

TEST(NodeCovers, SampledRowsByWeightAddUpTheTree) {
  auto tree = small_tree();
  tree->cover.clear();
  const int32_t n = 600000;  // more than one block of rows, and enough for threads
  std::vector<int32_t> leaf_of(n);
  std::vector<char> sampled(n);
  std::vector<float> weights(n);
  // Leaf 9 is left out on purpose, so its cover must come back as zero.
  const int32_t leaves[] = {4, 6, 7, 8, 10};
  double expect[11] = {0};
  double expect_weight[11] = {0};
  for (int32_t r = 0; r < n; ++r) {
    leaf_of[r] = leaves[(r * 7) % 5];
    sampled[r] = (r % 3) != 0;
    weights[r] = 0.25f * static_cast<float>(1 + r % 4);
    if (sampled[r]) {
      expect[leaf_of[r]] += 1.0;
      expect_weight[leaf_of[r]] += weights[r];
    }
  }
  // An empty weight vector makes each sampled row count as 1. Two thirds of the rows are sampled,
  // so the root's cover is 400000.
  const std::vector<double> counts = node_covers(*tree, leaf_of, sampled, {}, 1);
  for (int32_t j : leaves) EXPECT_EQ(counts[j], expect[j]);
  EXPECT_EQ(counts[9], 0.0);
  EXPECT_EQ(counts[0], expect[4] + expect[6] + expect[7] + expect[8] + expect[10]);
  EXPECT_TRUE(covers_consistent(*tree, counts));
  const std::vector<double> weighted = node_covers(*tree, leaf_of, sampled, weights, 1);
  // Quarters sum exactly in double.
  for (int32_t j : leaves) EXPECT_EQ(weighted[j], expect_weight[j]);
  // Equality can be exact across thread counts because sums of quarters do not depend on the order
  // of addition.
  EXPECT_EQ(node_covers(*tree, leaf_of, sampled, weights, 3), weighted);

  std::vector<double> bad = counts;
  bad[3] += 1.0;
  EXPECT_FALSE(covers_consistent(*tree, bad));
  bad = counts;
  // The parent's sum is unchanged, since -0.5 and +0.5 cancel under node 5, so only a check for
  // negative covers can reject this.
  bad[9] = -0.5;
  bad[10] += 0.5;
  EXPECT_FALSE(covers_consistent(*tree, bad));
}

TEST(NodeCovers, EveryRoundKeepsTheCoversOfItsSample) {
  Boost_Setup s;
  s.params.n_rounds = 4;
  s.params.max_depth = 3;
  s.params.sample_fraction = 0.6f;
  const int32_t n = 200;
  for (int32_t i = 0; i < n; ++i) {
    // 37 and 200 share no factor, so x takes each value from 0 to 199 once and has no ties.
    s.x.push_back(static_cast<double>((i * 37) % n));
    s.y.push_back(static_cast<float>((i * 11) % 17));
  }
  Boosting_Model& m = s.build();
  fake_r::reset_generator();
  for (int i = 0; i < 4; ++i) m.add_one();
  for (const auto& tree : m.trees) {
    // An assertion rather than an expectation, because the lines after it index the covers by
    // node.
    ASSERT_EQ(tree->cover.size(), tree->nodes.size());
    EXPECT_TRUE(covers_consistent(*tree, tree->cover));
    EXPECT_EQ(tree->cover[0], 120.0);  // round((1 - 0.6) * 200) rows left out
  }
}

TEST(ModelIo, CoversRoundTripAndModelsWithoutThemKeepTheFirstFormat) {
  const Trained_Model m = model_of({small_tree(), small_tree()}, 4, 2);
  const std::vector<uint8_t> bytes = serialize_model(m);
  // Byte 8 holds the format number: 2 when covers are stored, 1 when they are not.
  EXPECT_EQ(bytes[8], 2);
  const Trained_Model back = deserialize_model(bytes.data(), bytes.size());
  for (std::size_t t = 0; t < 2; ++t) EXPECT_EQ(back.trees[t]->cover, m.trees[t]->cover);
  EXPECT_EQ(serialize_model(back), bytes);

  // Without covers the image is the first format's, and reads back without them.
  Trained_Model old = m;
  for (auto& tree : old.trees) {
    tree = std::make_shared<Tree>(*tree);
    tree->cover.clear();
  }
  const std::vector<uint8_t> first = serialize_model(old);
  EXPECT_EQ(first[8], 1);
  // Covers cost 4 bytes per tree plus 8 for each of its 11 nodes: 92 bytes a tree, 184 for the
  // two.
  EXPECT_EQ(first.size() + 2 * (4 + 8 * 11), bytes.size());
  EXPECT_TRUE(deserialize_model(first.data(), first.size()).trees[0]->cover.empty());

  // Covers that do not add up are refused, even under a valid checksum.
  const std::vector<std::function<void(Tree&)>> spoil = {
      [](Tree& t) { t.cover[3] = 26; },
      [](Tree& t) { t.cover[9] = std::nan(""); },
      [](Tree& t) { t.cover[9] = -1; t.cover[10] = 31; },
      [](Tree& t) { t.cover.pop_back(); }};
  for (const auto& change : spoil) {
    Trained_Model bad = m;
    bad.trees[1] = std::make_shared<Tree>(*m.trees[1]);
    change(*bad.trees[1]);
    // A wrong number of covers is already refused on writing. The other cases are written without
    // complaint and must be caught on reading.
    if (bad.trees[1]->cover.size() != bad.trees[1]->nodes.size()) {
      EXPECT_THROW(serialize_model(bad), std::runtime_error);
      continue;
    }
    const std::vector<uint8_t> image = serialize_model(bad);
    try {
      deserialize_model(image.data(), image.size());
      ADD_FAILURE() << "spoilt covers were read";
    } catch (const std::runtime_error& e) {
      // The message has to name the spoilt tree, counted from zero, so a failure for some
      // unrelated reason does not pass.
      EXPECT_NE(std::string(e.what()).find("covers of tree 1"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
