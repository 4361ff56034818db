#include "grow/feature_scan.h"
#include "grow/split_scan.h"

void scan_numeric(int32_t f, const HistFeature& hf, const NodeHistFeature& nf,
                  int32_t min_node_size, SplitScratch& scratch, BestSplit* best) {
  if (hf.n_bins < 2 || nf.n_bins != hf.n_bins) return;

  std::vector<int32_t>& occupied = scratch.numeric_bins;
  const BinTotals total = collect_occupied(nf, occupied);
  const int32_t k = static_cast<int32_t>(occupied.size());
  if (k < 2 || total.count <= 1) return;

  // Cut i sends the occupied bins before occupied[i] left.
  FeatureBest candidate;
  BinTotals left;
  const float* masses = weighted(nf) ? nf.masses.data() : nullptr;
  for (int32_t i = 1; i < k; ++i) {
    const int32_t prev = occupied[i - 1];
    left.count += nf.counts[prev];
    left.sum += nf.sums[prev];
    left.sq_sum += nf.sq_sums[prev];
    if (masses != nullptr) left.mass += masses[prev];
    candidate.offer(nf, total, left, min_node_size, i);
  }
  if (!candidate.beats(*best)) return;

  const int32_t next = occupied[candidate.cut];
  const int32_t prev = occupied[candidate.cut - 1];
  // Midway between the last value on the left and the first on the right.
  const float threshold = (hf.bin_min[next] + hf.bin_max[prev]) * 0.5f;
  best->take_numeric(f, candidate.score, candidate.na_left, next, threshold);
}
