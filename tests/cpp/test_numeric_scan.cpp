// The numeric scan against a plain walk that scores every cut between
// occupied bins with score_split (or score_split_weighted), on random
// histograms with few rows per bin, so that ties, empty bins, missing rows
// and the min_node_size bound all occur. The scan's shortcuts (a run of
// admissible cuts, an early stop) must pick the same cut, bit for bit.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "grow/SplitScratch.h"
#include "grow/feature_scan.h"
#include "grow/split_scan.h"

namespace {

struct Expected {
  bool found = false;
  float score = 0.0f;
  bool na_left = true;
  int32_t split_bin = -1;
};

Expected reference_scan(const NodeHistFeature& nf, int32_t min_node_size) {
  std::vector<int32_t> occupied;
  BinTotals total;
  for (int32_t b = 0; b < nf.n_bins; ++b) {
    if (nf.bin(b).count <= 0) continue;
    occupied.push_back(b);
    total.count += nf.bin(b).count;
    total.sum += nf.bin(b).sum;
    total.sq_sum += nf.bin(b).sq_sum;
    total.mass += nf.bin(b).mass;
  }
  Expected out;
  if (occupied.size() < 2 || total.count <= 1) return out;
  const HistBin& na = nf.missing();
  BinTotals left;
  for (std::size_t i = 1; i < occupied.size(); ++i) {
    const HistBin& c = nf.bin(occupied[i - 1]);
    left.count += c.count;
    left.sum += c.sum;
    left.sq_sum += c.sq_sum;
    left.mass += c.mass;
    SplitScore s;
    const bool ok =
        nf.has_mass
            ? score_split_weighted(left.count, left.mass, left.sum, left.sq_sum,
                                   total.count - left.count, total.mass - left.mass,
                                   total.sum - left.sum, total.sq_sum - left.sq_sum, na.count,
                                   na.mass, na.sum, na.sq_sum, min_node_size, &s)
            : score_split(left.count, left.sum, left.sq_sum, total.count - left.count,
                          total.sum - left.sum, total.sq_sum - left.sq_sum, na.count, na.sum,
                          na.sq_sum, min_node_size, &s);
    if (ok && (!out.found || s.score < out.score)) {
      out.found = true;
      out.score = s.score;
      out.na_left = s.na_left;
      out.split_bin = occupied[i];
    }
  }
  return out;
}

TEST(NumericScan, PicksTheCutAPlainWalkOverEveryCutPicks) {
  std::mt19937 rng(7);
  int compared = 0;
  int found = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const int32_t n_bins = 2 + static_cast<int32_t>(rng() % 12);
    const bool weighted = trial % 3 == 0;
    const bool with_missing = trial % 2 == 0;
    HistFeature hf;
    hf.n_bins = n_bins;
    NodeHistFeature nf;
    nf.n_bins = n_bins;
    nf.has_mass = weighted;
    nf.cells.assign(static_cast<std::size_t>(n_bins) + 1, HistBin());
    for (int32_t j = 0; j <= n_bins; ++j) {
      HistBin& c = nf.cells[j];
      if (j == 0 && !with_missing) continue;
      c.count = static_cast<int32_t>(rng() % 4);
      // Working values in {-1, 0, 1, 2}: few distinct sums, so ties happen.
      for (int32_t r = 0; r < c.count; ++r) {
        const float v = static_cast<float>(static_cast<int>(rng() % 4) - 1);
        c.sum += v;
        c.sq_sum += v * v;
        if (weighted) c.mass += static_cast<float>(1 + rng() % 2);
      }
      // An empty bin may keep a rounding residue after a subtraction.
      if (c.count == 0 && rng() % 3 == 0) c.sum = -0.5f;
    }
    for (int32_t b = 0; b < n_bins; ++b) {
      hf.bin_min.push_back(static_cast<float>(2 * b));
      hf.bin_max.push_back(static_cast<float>(2 * b + 1));
    }
    const int32_t min_node_size = 1 + static_cast<int32_t>(rng() % 5);
    const Expected want = reference_scan(nf, min_node_size);
    BestSplit got;
    scan_numeric(3, hf, nf, min_node_size, split_scratch(), &got);
    ASSERT_EQ(got.found, want.found) << "trial " << trial;
    ++compared;
    if (!want.found) continue;
    ++found;
    EXPECT_EQ(std::memcmp(&got.score, &want.score, sizeof(float)), 0) << "trial " << trial;
    EXPECT_EQ(got.na_left, want.na_left) << "trial " << trial;
    EXPECT_EQ(got.split_bin, want.split_bin) << "trial " << trial;
    EXPECT_EQ(got.feature, 3);
  }
  // Both outcomes were exercised.
  EXPECT_GT(found, 100);
  EXPECT_LT(found, compared);
}

}  // namespace
