#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "boost/Tree.h"
#include "boost/predict_rows.h"
#include "data/encode_columns.h"
#include "data/r_runtime.h"
#include "tree_builders.h"

namespace {

// A tree of one split, x <= threshold going left, and two leaves.
std::shared_ptr<Tree> one_split(int32_t feature, float threshold, bool na_left, TreeNode left,
                                TreeNode right) {
  auto tree = std::make_shared<Tree>();
  TreeNode root;
  root.feature = feature;
  root.threshold = threshold;
  root.left = 1;
  root.right = 2;
  root.na_left = na_left;
  tree->nodes = {root, std::move(left), std::move(right)};
  return tree;
}

// Two levels, one feature: a stump on x <= 0.5 and a tree of a single leaf.
Trained_Model stump_model() {
  Trained_Model m;
  m.n_targets = 2;
  m.n_features = 1;
  m.learning_rate = 0.3f;
  m.base_values = {-1.0f, 1.0f};
  auto stump = one_split(0, 0.5f, true, leaf(0.7f, {0.1f, 0.9f}), leaf(-0.2f, {2.5f, -1.5f}));
  auto single = std::make_shared<Tree>();
  single->nodes = {leaf(0.25f, {1.0f, 3.0f})};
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

// A numeric column stored with an offset (a plain NaN among its values) and
// a column of integer codes through a lookup (missing and unknown codes among
// them): the walk that encodes blocks of rows as it goes gives every value
// the walk over the encoded matrix gives, for any first row, range and
// thread count, with the finish applied.
TEST(PredictRows, ATableReadInPlaceGivesTheEncodedMatrixBits) {
  Trained_Model m = stump_model();
  m.trees.push_back(one_split(1, 2.5f, false, leaf(1.0f, {-4.0f, 0.5f}), leaf(0.5f, {3.0f, -6.0f})));
  m.n_trees = 3;
  m.n_features = 2;

  const int32_t n = 3000;
  std::vector<double> raw(n);
  std::vector<int32_t> codes(n);
  for (int32_t i = 0; i < n; ++i) {
    raw[i] = 10.0 + (i * 37 % 101) / 100.0;
    codes[i] = i % 7 == 0 ? NA_INTEGER : 1 + i * 13 % 6;  // 6 is beyond the lookup
  }
  raw[5] = std::nan("");
  raw[6] = NA_REAL;
  const std::vector<int32_t> lookup = {3, 1, 2, 5, 4};
  Column_Table table;
  table.na = NA_REAL;
  table.int_na = NA_INTEGER;
  table.columns.resize(2);
  table.columns[0].values = raw.data();
  table.columns[0].shift = true;
  table.columns[0].offset = 10.0;
  table.columns[1].codes = codes.data();
  table.columns[1].lookup = lookup.data();
  table.columns[1].n_lookup = static_cast<int32_t>(lookup.size());

  std::vector<double> encoded(2 * static_cast<std::size_t>(n));
  encode_columns(table.columns, n, NA_REAL, NA_INTEGER, encoded.data(), 1);
  Row_Finish finish;
  finish.monotone = true;
  finish.rescale = true;
  finish.centre = 2.0;
  finish.scale = 0.5;
  const Row_Finish* finishes[] = {nullptr, &finish};
  for (const Row_Finish* how : finishes) {
    std::vector<int32_t> leaf(n);
    std::vector<double> whole(2 * static_cast<std::size_t>(n));
    predict_row_range(m, encoded.data(), n, 0, n, whole.data(), leaf.data(), 1, how);
    for (int32_t first : {0, 5, 1029}) {
      const int32_t rows = n - first;
      // A part size of one byte walks the trees one at a time.
      for (std::size_t part_bytes : {kPredictPartBytes, std::size_t{1}}) {
        for (int32_t threads : {1, 2}) {
          std::vector<double> got(2 * static_cast<std::size_t>(rows), -7.0);
          const int32_t cuts[] = {0, 1, 300, 1024, rows - 1, rows};
          for (size_t c = 0; c + 1 < sizeof cuts / sizeof cuts[0]; ++c) {
            predict_table_rows(m, table, first, rows, cuts[c], cuts[c + 1], got.data(),
                               leaf.data(), threads, how, part_bytes);
          }
          for (int32_t k = 0; k < 2; ++k) {
            EXPECT_EQ(std::memcmp(got.data() + static_cast<std::size_t>(k) * rows,
                                  whole.data() + static_cast<std::size_t>(k) * n + first,
                                  static_cast<std::size_t>(rows) * sizeof(double)),
                      0)
                << "first row " << first << ", " << threads << " threads, parts of " << part_bytes
                << " bytes, level " << k;
          }
        }
      }
    }
  }
  // The plain NaN was encoded as NA, so the walk sends it the missing way.
  EXPECT_TRUE(is_na_value(encoded[5]));
  EXPECT_TRUE(is_na_value(encoded[6]));
}

}  // namespace
