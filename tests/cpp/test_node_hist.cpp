#include <gtest/gtest.h>

#include <vector>

#include "data/TrainHist.h"
#include "grow/NodeHist.h"
#include "hist_views.h"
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
  ASSERT_EQ(nf.cells.size(), 1u);  // the missing cell only
  EXPECT_EQ(nf.missing().count, 0);
  EXPECT_EQ(nf.missing().sum, 0.0f);
  EXPECT_EQ(nf.missing().sq_sum, 0.0f);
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
  EXPECT_EQ(num.missing().count, 1);
  EXPECT_EQ(num.missing().sum, 2.0f);
  EXPECT_EQ(num.missing().sq_sum, 4.0f);
  int32_t total = num.missing().count;
  for (int32_t c : counts_of(num)) total += c;
  EXPECT_EQ(total, 6);

  // Row 3 (code 9) is missing here but sits in a bin of the numeric column.
  const NodeHistFeature& cat = h.features[1];
  EXPECT_EQ(counts_of(cat), (std::vector<int32_t>{2, 2, 1}));
  EXPECT_EQ(sums_of(cat), (std::vector<float>{0.5f + 1.5f, -1.0f + -0.25f, 2.0f}));
  EXPECT_EQ(sq_sums_of(cat), (std::vector<float>{0.25f + 2.25f, 1.0f + 0.0625f, 4.0f}));
  EXPECT_EQ(cat.missing().count, 1);
  EXPECT_EQ(cat.missing().sum, 3.0f);
  EXPECT_EQ(cat.missing().sq_sum, 9.0f);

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
    ASSERT_EQ(static_cast<int32_t>(nf.cells.size()), fx.hist.features[f].n_bins + 1);
    for (const HistBin& c : nf.cells) {
      EXPECT_EQ(c.count, 0);
      EXPECT_EQ(c.sum, 0.0f);
      EXPECT_EQ(c.sq_sum, 0.0f);
    }
    EXPECT_EQ(nf.missing().count, 0);
    EXPECT_EQ(nf.missing().sum, 0.0f);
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
    EXPECT_EQ(counts_of(a), counts_of(b));
    EXPECT_EQ(a.missing().count, b.missing().count);
    ASSERT_EQ(a.cells.size(), b.cells.size());
    for (int32_t j = 0; j < a.n_bins; ++j) {
      EXPECT_NEAR(a.bin(j).sum, b.bin(j).sum, 1e-5);
      EXPECT_NEAR(a.bin(j).sq_sum, b.bin(j).sq_sum, 1e-5);
    }
    EXPECT_NEAR(a.missing().sum, b.missing().sum, 1e-5);
    EXPECT_NEAR(a.missing().sq_sum, b.missing().sq_sum, 1e-5);
  }
  expect_no_bins(sib.features[2]);

  // A child that was never shaped counts as empty: the result is the parent.
  NodeHist blank;
  fx.hist.subtract_hist(parent, &blank);
  for (int f = 0; f < 3; ++f) {
    EXPECT_EQ(counts_of(blank.features[f]), counts_of(parent.features[f]));
    EXPECT_EQ(sums_of(blank.features[f]), sums_of(parent.features[f]));
    EXPECT_EQ(blank.features[f].missing().count, parent.features[f].missing().count);
  }
}

TEST(NodeHist, InitReusesStorageAndReshapesForOtherData) {
  Fixture fx;
  NodeHist h;
  h.init(fx.hist);
  const HistBin* storage = h.features[1].cells.data();
  std::vector<int32_t> rows = {0, 1, 2, 3, 4, 5};
  fx.hist.build_hist(fx.values, rows.data(), 6, &h);
  h.init(fx.hist);
  EXPECT_EQ(h.features[1].cells.data(), storage);
  EXPECT_EQ(counts_of(h.features[1]), (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(h.features[1].missing().count, 0);

  // Shaped for a one-column binning with more bins, then used for this one:
  // it is re-initialised, and fewer bins reuse the larger storage.
  std::vector<double> wide(20);
  for (int i = 0; i < 20; ++i) wide[i] = i;
  TrainHist other(make_matrix(wide, 20, 1), 16);
  NodeHist g;
  g.init(other);
  ASSERT_EQ(g.n_features, 1);
  const HistBin* big = g.features[0].cells.data();
  fx.hist.build_hist(fx.values, rows.data(), 6, &g);
  EXPECT_EQ(g.n_features, 3);
  EXPECT_EQ(g.features[0].cells.data(), big);
  EXPECT_EQ(g.features[0].cells.size(), static_cast<size_t>(fx.hist.features[0].n_bins) + 1);
  EXPECT_EQ(counts_of(g.features[1]), (std::vector<int32_t>{2, 2, 1}));

  // Same feature count but a feature with more bins than the histogram holds.
  NodeHist small;
  small.init(fx.hist);
  TrainHist more = fx.hist;
  more.features[1].n_bins = 4;
  NodeHist grown = small;
  more.build_hist(fx.values, rows.data(), 6, &grown);
  EXPECT_EQ(counts_of(grown.features[1]), (std::vector<int32_t>{2, 2, 1, 0}));
}

}  // namespace
