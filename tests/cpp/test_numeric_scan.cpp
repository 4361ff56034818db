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
#include "scan_cases.h"

namespace {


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
    if (ok) out.offer(s.score, s.na_left, occupied[i]);
  }
  return out;
}

TEST(NumericScan, PicksTheCutAPlainWalkOverEveryCutPicks) {
  std::mt19937 rng(7);
  int compared = 0;
  int found = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const bool weighted = trial % 3 == 0;
    const bool with_missing = trial % 2 == 0;
    const Random_Hist h = random_hist(rng, weighted, with_missing, true);
    const HistFeature& hf = h.hf;
    const NodeHistFeature& nf = h.nf;
    const int32_t min_node_size = 1 + static_cast<int32_t>(rng() % 5);
    const Expected want = reference_scan(nf, min_node_size);
    BestSplit got;
    scan_numeric(3, hf, nf, min_node_size, split_scratch(), &got);
    ++compared;
    if (expect_same_split(got, want, 3, trial)) ++found;
  }
  // Both outcomes were exercised.
  EXPECT_GT(found, 100);
  EXPECT_LT(found, compared);
}

}  // namespace
