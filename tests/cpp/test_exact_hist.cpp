// Histograms of exact sums: the same bits for the same rows however they are
// split into parts, ordered, threaded or subtracted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "data/TrainHist.h"
#include "grow/NodeHist.h"
#include "test_helpers.h"

namespace {

// 3000 rows of a numeric feature of many bins with missing values, a
// categorical one of 7 levels and a constant, and one level's pinball
// gradient per row at a level whose gradients have many binary digits.
struct Rows {
  int32_t n = 3000;
  std::vector<double> x;
  RMatrix m;
  TrainHist hist;
  Two_Values two{1.0f - 0.3f, -0.3f};
  std::vector<float> values;
  Rows() : x(static_cast<std::size_t>(n) * 3) {
    std::mt19937 gen(3);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (int32_t r = 0; r < n; ++r) {
      x[r] = r % 13 == 0 ? R_NaReal : noise(gen);
      x[n + r] = 1 + r % 7;
      x[2 * n + r] = 2.0;
      values.push_back(noise(gen) > 0.4 ? two.high : two.low);
    }
    m = make_matrix(x, n, 3, {0, 1, 0}, {0, 7, 0});
    hist = TrainHist(m, 64);
  }
};

// The counts of several parts' histograms added up, their sums formed again,
// as a fit over several processes puts its shards' histograms together.
NodeHist combined(const std::vector<NodeHist>& parts, const Two_Values& two) {
  NodeHist out = parts[0];
  for (std::size_t p = 1; p < parts.size(); ++p) {
    for (std::size_t f = 0; f < out.features.size(); ++f) {
      for (std::size_t j = 0; j < out.features[f].cells.size(); ++j) {
        out.features[f].cells[j].count += parts[p].features[f].cells[j].count;
        out.features[f].cells[j].n_high += parts[p].features[f].cells[j].n_high;
      }
    }
  }
  form_exact_sums(two, &out);
  return out;
}

// The float histograms' cells added up, as they would be without exact sums.
NodeHist float_combined(const std::vector<NodeHist>& parts) {
  NodeHist out = parts[0];
  for (std::size_t p = 1; p < parts.size(); ++p) {
    for (std::size_t f = 0; f < out.features.size(); ++f) {
      for (std::size_t j = 0; j < out.features[f].cells.size(); ++j) {
        out.features[f].cells[j].count += parts[p].features[f].cells[j].count;
        out.features[f].cells[j].sum += parts[p].features[f].cells[j].sum;
        out.features[f].cells[j].sq_sum += parts[p].features[f].cells[j].sq_sum;
      }
    }
  }
  return out;
}

// Cells differing in any bit of any field, over every feature.
int64_t differing_cells(const NodeHist& a, const NodeHist& b) {
  int64_t differ = 0;
  for (std::size_t f = 0; f < a.features.size(); ++f) {
    const std::vector<HistBin>& u = a.features[f].cells;
    const std::vector<HistBin>& v = b.features[f].cells;
    if (u.size() != v.size()) return -1;
    for (std::size_t j = 0; j < u.size(); ++j) {
      differ += std::memcmp(&u[j], &v[j], sizeof(HistBin)) != 0;
    }
  }
  return differ;
}

TEST(ExactHist, AnySplitOfTheRowsInAnyOrderGivesTheWholeNodesCells) {
  Rows t;
  std::vector<int32_t> all(static_cast<std::size_t>(t.n));
  for (int32_t r = 0; r < t.n; ++r) all[r] = r;
  std::mt19937 gen(5);
  std::shuffle(all.begin(), all.end(), gen);
  NodeHist whole, whole_float;
  t.hist.build_exact_hist(t.values, t.two, all.data(), t.n, &whole);
  t.hist.build_hist(t.values, all.data(), t.n, &whole_float);

  // The cells' sums are those of their counts, near the sums of their rows.
  const NodeHistFeature& num = whole.features[0];
  for (int32_t b = 0; b < num.n_bins; ++b) {
    const HistBin& c = num.bin(b);
    double sum = 0.0;
    for (int32_t r = 0; r < t.n; ++r) {
      if (t.hist.bin(0, r) == b) sum += t.values[r];
    }
    EXPECT_NEAR(c.sum, sum, 1e-6 * c.count) << "bin " << b;
    EXPECT_EQ(c.n_high, static_cast<int32_t>(std::lround((sum + 0.3 * c.count))));
  }

  // Parts cut at these shares, each part's rows in reverse or shuffled order,
  // the parts taken in another order than the rows', on several threads.
  const std::vector<std::vector<double>> cuts = {{0.5}, {0.2, 0.7}, {0.01, 0.02, 0.9}};
  int64_t float_differences = 0;
  for (const std::vector<double>& shares : cuts) {
    std::vector<NodeHist> parts, float_parts;
    int32_t from = 0;
    for (std::size_t p = 0; p <= shares.size(); ++p) {
      const int32_t to = p < shares.size() ? static_cast<int32_t>(shares[p] * t.n) : t.n;
      std::vector<int32_t> rows(all.begin() + from, all.begin() + to);
      if (p % 2 == 0) std::reverse(rows.begin(), rows.end());
      else std::shuffle(rows.begin(), rows.end(), gen);
      NodeHist h, g;
      t.hist.build_exact_hist(t.values, t.two, rows.data(), to - from, &h, 3);
      t.hist.build_hist(t.values, rows.data(), to - from, &g);
      parts.push_back(h);
      float_parts.push_back(g);
      from = to;
    }
    std::reverse(parts.begin(), parts.end());
    std::reverse(float_parts.begin(), float_parts.end());
    EXPECT_EQ(differing_cells(combined(parts, t.two), whole), 0) << shares.size() + 1 << " parts";
    float_differences += differing_cells(float_combined(float_parts), whole_float);

    // The whole less its last part is the histogram of the other rows.
    NodeHist rest_direct = combined(std::vector<NodeHist>(parts.begin() + 1, parts.end()), t.two);
    NodeHist rest = parts[0];
    t.hist.subtract_exact_hist(whole, t.two, &rest);
    EXPECT_EQ(differing_cells(rest, rest_direct), 0) << shares.size() + 1 << " parts";
  }
  // Float sums of the same parts round differently somewhere: the fixture
  // shows what exact sums are for.
  EXPECT_GT(float_differences, 0);
}

TEST(ExactHist, RefusesCaseWeights) {
  Rows t;
  std::vector<float> w(static_cast<std::size_t>(t.n), 1.0f);
  t.hist.weights = w.data();
  std::vector<int32_t> rows = {0, 1, 2};
  NodeHist h;
  EXPECT_THROW(t.hist.build_exact_hist(t.values, t.two, rows.data(), 3, &h), std::invalid_argument);
}

}  // namespace
