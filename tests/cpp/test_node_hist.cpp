#include <gtest/gtest.h>

#include <vector>

#include "data/TrainHist.h"
#include "grow/NodeHist.h"
#include "test_helpers.h"

namespace {

// Three columns: numeric with a missing value, categorical with 3 levels
// (one code out of range), and a one-level categorical that has no bins.
struct Fixture {
  std::vector<double> x;
  RMatrix m;
  TrainHist hist;
  std::vector<float> values = {0.5f, -1.0f, 2.0f, 3.0f, -0.25f, 1.5f};
  Fixture()
      : x({1, 2, R_NaReal, 4, 5, 6,          // numeric
           1, 2, 3, 9, 2, 1,                 // categorical, code 9 uncovered
           1, 1, 1, 1, 1, 1}),               // a single level: never split on
        m(make_matrix(x, 6, 3, {0, 1, 1}, {0, 3, 1})),
        hist(m, 3) {}
};

void expect_no_bins(const NodeHistFeature& nf) {
  EXPECT_EQ(nf.n_bins, 0);
  EXPECT_TRUE(nf.counts.empty());
  EXPECT_TRUE(nf.sums.empty());
  EXPECT_TRUE(nf.sq_sums.empty());
  EXPECT_EQ(nf.na_count, 0);
  EXPECT_EQ(nf.na_sum, 0.0f);
  EXPECT_EQ(nf.na_sq_sum, 0.0f);
}

TEST(NodeHist, BuildCountsBinsAndMissingRowsPerFeature) {
  Fixture fx;
  std::vector<int32_t> rows = {0, 1, 2, 3, 4, 5};
  NodeHist h;  // never initialised: build_hist shapes it
  fx.hist.build_hist(fx.values, rows.data(), 6, &h);
  ASSERT_EQ(h.n_features, 3);
  ASSERT_EQ(h.features.size(), 3u);

  const NodeHistFeature& num = h.features[0];
  ASSERT_EQ(num.n_bins, fx.hist.features[0].n_bins);
  EXPECT_EQ(num.na_count, 1);
  EXPECT_EQ(num.na_sum, 2.0f);
  EXPECT_EQ(num.na_sq_sum, 4.0f);
  int32_t total = num.na_count;
  for (int32_t c : num.counts) total += c;
  EXPECT_EQ(total, 6);

  // Row 3 (code 9) is missing here but sits in a bin of the numeric column.
  const NodeHistFeature& cat = h.features[1];
  EXPECT_EQ(cat.counts, (std::vector<int32_t>{2, 2, 1}));
  EXPECT_EQ(cat.sums, (std::vector<float>{0.5f + 1.5f, -1.0f + -0.25f, 2.0f}));
  EXPECT_EQ(cat.sq_sums, (std::vector<float>{0.25f + 2.25f, 1.0f + 0.0625f, 4.0f}));
  EXPECT_EQ(cat.na_count, 1);
  EXPECT_EQ(cat.na_sum, 3.0f);
  EXPECT_EQ(cat.na_sq_sum, 9.0f);

  expect_no_bins(h.features[2]);
}

TEST(NodeHist, EmptyRowSetAndRefillZeroEverything) {
  Fixture fx;
  std::vector<int32_t> rows = {0, 1, 2, 3, 4, 5};
  NodeHist h;
  fx.hist.build_hist(fx.values, rows.data(), 6, &h);
  fx.hist.build_hist(fx.values, rows.data(), 0, &h);
  for (int f = 0; f < 2; ++f) {
    const NodeHistFeature& nf = h.features[f];
    ASSERT_EQ(static_cast<int32_t>(nf.counts.size()), fx.hist.features[f].n_bins);
    ASSERT_EQ(nf.sums.size(), nf.counts.size());
    ASSERT_EQ(nf.sq_sums.size(), nf.counts.size());
    for (size_t b = 0; b < nf.counts.size(); ++b) {
      EXPECT_EQ(nf.counts[b], 0);
      EXPECT_EQ(nf.sums[b], 0.0f);
      EXPECT_EQ(nf.sq_sums[b], 0.0f);
    }
    EXPECT_EQ(nf.na_count, 0);
    EXPECT_EQ(nf.na_sum, 0.0f);
  }
  expect_no_bins(h.features[2]);
}

TEST(NodeHist, SubtractionGivesTheSibling) {
  Fixture fx;
  std::vector<int32_t> all = {0, 1, 2, 3, 4, 5};
  std::vector<int32_t> left = {4, 1, 2};
  std::vector<int32_t> right = {0, 3, 5};
  NodeHist parent, direct, sib;
  fx.hist.build_hist(fx.values, all.data(), 6, &parent);
  fx.hist.build_hist(fx.values, right.data(), 3, &direct);
  fx.hist.build_hist(fx.values, left.data(), 3, &sib);
  fx.hist.subtract_hist(parent, &sib);
  for (int f = 0; f < 3; ++f) {
    const NodeHistFeature& a = direct.features[f];
    const NodeHistFeature& b = sib.features[f];
    EXPECT_EQ(a.n_bins, b.n_bins);
    EXPECT_EQ(a.counts, b.counts);
    EXPECT_EQ(a.na_count, b.na_count);
    ASSERT_EQ(a.sums.size(), b.sums.size());
    for (size_t j = 0; j < a.sums.size(); ++j) {
      EXPECT_NEAR(a.sums[j], b.sums[j], 1e-5);
      EXPECT_NEAR(a.sq_sums[j], b.sq_sums[j], 1e-5);
    }
    EXPECT_NEAR(a.na_sum, b.na_sum, 1e-5);
    EXPECT_NEAR(a.na_sq_sum, b.na_sq_sum, 1e-5);
  }
  expect_no_bins(sib.features[2]);

  // A child that was never shaped counts as empty: the result is the parent.
  NodeHist blank;
  fx.hist.subtract_hist(parent, &blank);
  for (int f = 0; f < 3; ++f) {
    EXPECT_EQ(blank.features[f].counts, parent.features[f].counts);
    EXPECT_EQ(blank.features[f].sums, parent.features[f].sums);
    EXPECT_EQ(blank.features[f].na_count, parent.features[f].na_count);
  }
}

TEST(NodeHist, InitReusesStorageAndReshapesForOtherData) {
  Fixture fx;
  NodeHist h;
  h.init(fx.hist);
  const int32_t* counts_storage = h.features[1].counts.data();
  std::vector<int32_t> rows = {0, 1, 2, 3, 4, 5};
  fx.hist.build_hist(fx.values, rows.data(), 6, &h);
  h.init(fx.hist);
  EXPECT_EQ(h.features[1].counts.data(), counts_storage);
  EXPECT_EQ(h.features[1].counts, (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(h.features[1].na_count, 0);

  // Shaped for a one-column binning with more bins, then used for this one:
  // it is re-initialised, and fewer bins reuse the larger storage.
  std::vector<double> wide(20);
  for (int i = 0; i < 20; ++i) wide[i] = i;
  TrainHist other(make_matrix(wide, 20, 1), 16);
  NodeHist g;
  g.init(other);
  ASSERT_EQ(g.n_features, 1);
  const int32_t* big = g.features[0].counts.data();
  fx.hist.build_hist(fx.values, rows.data(), 6, &g);
  EXPECT_EQ(g.n_features, 3);
  EXPECT_EQ(g.features[0].counts.data(), big);
  EXPECT_EQ(g.features[0].counts.size(), static_cast<size_t>(fx.hist.features[0].n_bins));
  EXPECT_EQ(g.features[1].counts, (std::vector<int32_t>{2, 2, 1}));

  // Same feature count but a feature with more bins than the histogram holds.
  NodeHist small;
  small.init(fx.hist);
  TrainHist more = fx.hist;
  more.features[1].n_bins = 4;
  NodeHist grown = small;
  more.build_hist(fx.values, rows.data(), 6, &grown);
  EXPECT_EQ(grown.features[1].counts, (std::vector<int32_t>{2, 2, 1, 0}));
}

}  // namespace
