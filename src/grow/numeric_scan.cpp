#include <cstddef>
#include <limits>

#include "grow/split_scan.h"
#include "grow/split_score.h"

void scan_numeric(int32_t f, const HistFeature& hf, const NodeHistFeature& nf,
                  int32_t min_node_size, SplitScratch& scratch, BestSplit* best) {
  if (hf.n_bins < 2 || nf.n_bins != hf.n_bins) return;

  // Empty bins take no part: after subtraction their sums may hold residue.
  std::vector<int32_t>& occupied = scratch.numeric_bins;
  occupied.clear();
  occupied.reserve(static_cast<std::size_t>(hf.n_bins));
  int32_t N = 0;
  float S = 0.0f;
  float Q = 0.0f;
  for (int32_t b = 0; b < hf.n_bins; ++b) {
    if (nf.counts[b] > 0) {
      occupied.push_back(b);
      N += nf.counts[b];
      S += nf.sums[b];
      Q += nf.sq_sums[b];
    }
  }
  const int32_t k = static_cast<int32_t>(occupied.size());
  if (k < 2 || N <= 1) return;

  float feature_best = std::numeric_limits<float>::infinity();
  bool found = false;
  bool best_na_left = true;
  int32_t best_bin = -1;
  float best_threshold = 0.0f;
  int32_t nL = 0;
  float SL = 0.0f;
  float QL = 0.0f;
  for (int32_t i = 1; i < k; ++i) {
    const int32_t prev = occupied[i - 1];
    nL += nf.counts[prev];
    SL += nf.sums[prev];
    QL += nf.sq_sums[prev];
    SplitScore s;
    if (!score_split(nL, SL, QL, N - nL, S - SL, Q - QL, nf.na_count, nf.na_sum,
                     nf.na_sq_sum, min_node_size, &s)) {
      continue;
    }
    if (s.score < feature_best) {
      const int32_t next = occupied[i];
      feature_best = s.score;
      found = true;
      best_na_left = s.na_left;
      best_bin = next;
      // Midway between the last value on the left and the first on the right.
      best_threshold = (hf.bin_min[next] + hf.bin_max[prev]) * 0.5f;
    }
  }

  if (found && feature_best < best->score) {
    best->score = feature_best;
    best->feature = f;
    best->split_bin = best_bin;
    best->threshold = best_threshold;
    best->is_categorical = false;
    best->n_categories = 0;
    best->na_left = best_na_left;
    best->category_bits = std::vector<uint64_t>();
    best->found = true;
  }
}
