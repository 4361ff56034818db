#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "boost/Tree.h"
#include "boost/predict_rows.h"

namespace {

// Two levels, one feature: a stump on x <= 0.5 and a tree of a single leaf.
Trained_Model stump_model() {
  Trained_Model m;
  m.n_targets = 2;
  m.n_features = 1;
  m.learning_rate = 0.3f;
  m.base_values = {-1.0f, 1.0f};
  auto stump = std::make_shared<Tree>();
  TreeNode root;
  root.feature = 0;
  root.threshold = 0.5f;
  root.left = 1;
  root.right = 2;
  TreeNode left;
  left.leaf_weight = 0.7f;
  left.leaf_values = {0.1f, 0.9f};
  TreeNode right;
  right.leaf_weight = -0.2f;
  right.leaf_values = {2.5f, -1.5f};
  stump->nodes = {root, left, right};
  auto single = std::make_shared<Tree>();
  TreeNode only;
  only.leaf_weight = 0.25f;
  only.leaf_values = {1.0f, 3.0f};
  single->nodes = {only};
  m.trees = {stump, single};
  m.n_trees = 2;
  return m;
}

TEST(PredictRows, RangesAndThreadsGiveTheSameBitsAsOnePass) {
  const Trained_Model m = stump_model();
  const int32_t n = 5000;  // several row blocks, and ranges that cut through them
  std::vector<double> x(n);
  for (int32_t i = 0; i < n; ++i) x[i] = (i * 37 % 101) / 100.0;
  std::vector<int32_t> leaf(n);
  std::vector<double> whole(2 * n);
  predict_rows(m, x.data(), n, whole.data(), leaf.data());

  for (int32_t threads : {1, 2}) {
    std::vector<double> pieces(2 * n, -7.0);
    const int32_t cuts[] = {0, 1, 1000, 1024, 3001, 4999, n};
    for (size_t c = 0; c + 1 < sizeof cuts / sizeof cuts[0]; ++c) {
      predict_row_range(m, x.data(), n, cuts[c], cuts[c + 1], pieces.data(), leaf.data(),
                        threads);
    }
    EXPECT_EQ(std::memcmp(pieces.data(), whole.data(), whole.size() * sizeof(double)), 0)
        << threads << " threads";
  }
  // An empty range writes nothing.
  std::vector<double> untouched(2 * n, -7.0);
  predict_row_range(m, x.data(), n, 10, 10, untouched.data(), leaf.data());
  EXPECT_EQ(untouched[10], -7.0);
  // Row 0 (x = 0) goes left: base + stump left leaf + the single leaf, level by level.
  const double level0 = -1.0 + static_cast<double>((0.7f * 0.1f) * 0.3f) +
                        static_cast<double>((0.25f * 1.0f) * 0.3f);
  EXPECT_EQ(whole[0], level0);
}

TEST(PredictRows, ChunksAreWholeBlocksThatKeepEveryThreadBusy) {
  Trained_Model m = stump_model();
  for (int32_t trees : {0, 2, 2000, 1 << 20}) {
    m.n_trees = trees;  // only the count matters here
    for (int32_t threads : {1, 2, 8}) {
      const int32_t rows = prediction_chunk_rows(m, threads);
      EXPECT_EQ(rows % 1024, 0) << trees << " trees";
      EXPECT_GE(rows, 2048 * threads) << trees << " trees";
    }
  }
  m.n_trees = 2000;
  EXPECT_LE(prediction_chunk_rows(m, 1), 4096);  // a long model is checked often
}

}  // namespace
