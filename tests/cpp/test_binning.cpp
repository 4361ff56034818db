#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "data/TrainHist.h"
#include "data/value_sort.h"
#include "test_helpers.h"

namespace {

std::vector<int32_t> bins_of(const std::vector<double>& x, int max_bins) {
  RMatrix m = make_matrix(x, static_cast<int>(x.size()), 1);
  return feature_bins(TrainHist(m, max_bins), 0);
}

TEST(Binning, CutsAtQuantilesWithBinRanges) {
  std::vector<double> x = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  RMatrix m = make_matrix(x, 10, 1);
  TrainHist h(m, 4);
  const HistFeature& f = h.features[0];
  EXPECT_EQ(f.n_bins, 4);
  EXPECT_EQ(feature_bins(h, 0), (std::vector<int32_t>{0, 0, 1, 1, 1, 2, 2, 3, 3, 3}));
  EXPECT_EQ(f.cuts, (std::vector<float>{2, 5, 7}));
  EXPECT_EQ(f.bin_min, (std::vector<float>{1, 3, 6, 8}));
  EXPECT_EQ(f.bin_max, (std::vector<float>{2, 5, 7, 10}));
}

TEST(Binning, TiesWalkForwardAndRepeatedCutsAreDropped) {
  EXPECT_EQ(bins_of({1, 1, 1, 2, 2, 3}, 4), (std::vector<int32_t>{0, 0, 0, 1, 1, 2}));
  // Order of the input does not matter: bins follow the values.
  EXPECT_EQ(bins_of({3, 2, 1, 2, 1, 1}, 4), (std::vector<int32_t>{2, 1, 0, 1, 0, 0}));
}

TEST(Binning, MaxBinsBelowTwoActsAsTwo) {
  std::vector<int32_t> expected = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1};
  for (int max_bins : {1, 0, -5}) {
    EXPECT_EQ(bins_of({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, max_bins), expected) << max_bins;
  }
  std::vector<double> x = {1, 2};
  EXPECT_EQ(TrainHist(make_matrix(x, 2, 1), 0).max_bins, 2);
}

TEST(Binning, MissingValuesAndDegenerateColumns) {
  double na = R_NaReal, nan = std::nan("");
  // NA and plain NaN are both missing; one distinct value makes one bin.
  std::vector<double> x = {na, 4, nan, 4, na, na, na, na};
  RMatrix m = make_matrix(x, 4, 2);
  TrainHist h(m, 16);
  EXPECT_EQ(h.features[0].n_bins, 1);
  EXPECT_EQ(feature_bins(h, 0), (std::vector<int32_t>{-1, 0, -1, 0}));
  EXPECT_EQ(h.features[0].bin_min, std::vector<float>{4});
  EXPECT_EQ(h.features[0].bin_max, std::vector<float>{4});
  EXPECT_EQ(h.features[1].n_bins, 0);
  EXPECT_EQ(feature_bins(h, 1), std::vector<int32_t>(4, -1));
  EXPECT_TRUE(h.features[1].bin_min.empty());
  // Only a NaN other than NA makes bins and routing by value disagree.
  EXPECT_TRUE(h.features[0].has_plain_nan);
  EXPECT_FALSE(h.features[1].has_plain_nan);
}

TEST(Binning, DoublesEqualAsFloatShareABin) {
  EXPECT_EQ(bins_of({1.0, 1.0 + 1e-12, 2.0, 3.0}, 8), (std::vector<int32_t>{0, 0, 1, 2}));
  // More bins than distinct values: one bin per value at most.
  std::vector<double> x = {5, 1, 5, 1, 3};
  EXPECT_EQ(TrainHist(make_matrix(x, 5, 1), 64).features[0].n_bins, 3);
}

TEST(Binning, CategoricalCodes) {
  double na = R_NaReal, inf = std::numeric_limits<double>::infinity();
  std::vector<double> x = {1, 3, na, 4, 0, 2.7, inf, -inf, std::nan("")};
  RMatrix m = make_matrix(x, 9, 1, {1}, {3});
  TrainHist h(m, 256);
  EXPECT_EQ(h.features[0].n_bins, 3);
  EXPECT_EQ(feature_bins(h, 0), (std::vector<int32_t>{0, 2, -1, -1, -1, 1, -1, -1, -1}));
  EXPECT_TRUE(h.features[0].bin_min.empty());

  RMatrix one_level = make_matrix(x, 9, 1, {1}, {1});
  const TrainHist h1(one_level, 256);
  EXPECT_EQ(h1.features[0].n_bins, 0);
  EXPECT_EQ(feature_bins(h1, 0), std::vector<int32_t>(9, -1));
}

}  // namespace

namespace {

// Long columns are sorted by radix: the order must be exactly the one a
// stable comparison sort gives, -0 and +0 tied and every tie in row order.
TEST(Binning, RadixOrderEqualsComparisonOrder) {
  for (int n : {4096, 50000}) {
    std::vector<float> values;
    uint64_t state = 7 + n;
    for (int r = 0; r < n; ++r) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      const double u = static_cast<double>(state >> 11) / 9007199254740992.0;
      float v = static_cast<float>(std::round((u - 0.3) * 300.0) / 7.0);
      if (r % 97 == 0) v = -0.0f;
      if (r % 89 == 0) v = 0.0f;
      if (r % 1000 == 1) v = -std::numeric_limits<float>::infinity();
      if (r % 1000 == 2) v = std::numeric_limits<float>::infinity();
      if (r % 1000 == 3) v = std::numeric_limits<float>::denorm_min();
      if (r % 1000 == 4) v = -std::numeric_limits<float>::max();
      values.push_back(v);
    }
    std::vector<float> expected = values;
    std::stable_sort(expected.begin(), expected.end());
    std::vector<float> buffer;
    sort_values(values, buffer);
    ASSERT_EQ(values.size(), expected.size());
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(values[i], expected[i]) << n << " at " << i;
      ASSERT_EQ(std::signbit(values[i]), std::signbit(expected[i])) << n << " at " << i;
    }
  }
}

// The row codes are bin + 1 (0 for missing) in the narrowest width that
// holds every feature's: two bytes once a feature has 256 bins; a feature
// without bins has code 0 everywhere.
TEST(Binning, RowCodesFollowTheBins) {
  const int n = 600;
  std::vector<double> x(static_cast<std::size_t>(n) * 4);
  for (int r = 0; r < n; ++r) {
    x[r] = r % 7 == 0 ? R_NaReal : std::sin(r);  // numeric with missing values
    x[n + r] = r % 11 == 0 ? R_NaReal : 1 + r % 255;  // 255 levels
    x[2 * n + r] = 1 + r % 256;                          // 256 levels
    x[3 * n + r] = R_NaReal;                             // no bins
  }
  RMatrix m = make_matrix(x, n, 4, {0, 1, 1, 0}, {0, 255, 256, 0});
  for (int threads : {1, 2}) {
    TrainHist h(m, 255, threads);
    ASSERT_EQ(h.row_bins.width, 2);
    EXPECT_EQ(h.features[0].n_bins, 255);
    EXPECT_EQ(h.features[1].n_bins, 255);
    EXPECT_EQ(h.features[2].n_bins, 256);
    for (int r = 0; r < n; ++r) {
      ASSERT_EQ(h.bin(1, r), r % 11 == 0 ? -1 : r % 255) << r;
      ASSERT_EQ(h.bin(2, r), r % 256) << r;
      ASSERT_EQ(h.bin(3, r), -1) << r;
      ASSERT_EQ(h.bin(0, r) < 0, r % 7 == 0) << r;
    }
    // A numeric row's bin is the first whose cut is at least its value.
    const HistFeature& f0 = h.features[0];
    for (int r = 0; r < n; ++r) {
      if (r % 7 == 0) continue;
      const float v = static_cast<float>(x[r]);
      const int32_t b = h.bin(0, r);
      EXPECT_TRUE(b == f0.n_bins - 1 || v <= f0.cuts[b]) << r;
      EXPECT_TRUE(b == 0 || v > f0.cuts[b - 1]) << r;
      EXPECT_TRUE(v >= f0.bin_min[b] && v <= f0.bin_max[b]) << r;
    }
  }
}

}  // namespace
