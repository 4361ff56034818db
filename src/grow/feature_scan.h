// What the numeric and the categorical scan of a feature share: the totals
// over the bins that hold rows, and the best cut met so far.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "grow/BestSplit.h"
#include "grow/NodeHist.h"
#include "grow/split_score.h"

struct BinTotals {
  int32_t count = 0;
  float sum = 0.0f;
  float sq_sum = 0.0f;
  float mass = 0.0f;  // sum of case weights; stays 0 without them
};

// Whether the histogram carries case weights.
inline bool weighted(const NodeHistFeature& nf) { return nf.has_mass; }

// Lists the bins of `nf` that hold rows, ascending, in `occupied` and returns
// their totals, added in that order. Empty bins take no part: after a
// histogram subtraction their sums may hold rounding residue.
inline BinTotals collect_occupied(const NodeHistFeature& nf, std::vector<int32_t>& occupied) {
  // Written through a pointer into storage of every bin, then cut to the
  // occupied ones: deep nodes leave most bins empty, and this runs for every
  // feature of every node.
  const int32_t n_bins = nf.n_bins > 0 ? nf.n_bins : 0;
  if (occupied.size() < static_cast<std::size_t>(n_bins)) {
    occupied.resize(static_cast<std::size_t>(n_bins));
  }
  int32_t* out = occupied.data();
  int32_t k = 0;
  BinTotals total;
  for (int32_t b = 0; b < n_bins; ++b) {
    const HistBin& c = nf.bin(b);
    if (c.count <= 0) continue;
    out[k++] = b;
    total.count += c.count;
    total.sum += c.sum;
    total.sq_sum += c.sq_sum;
    total.mass += c.mass;
  }
  occupied.resize(static_cast<std::size_t>(k));
  return total;
}

// The best cut of one feature so far. Cuts are offered in scan order and one
// replaces the best only on a strictly lower score, so of equally good cuts
// the first stays: the lowest numeric cut, the shortest category prefix.
struct FeatureBest {
  float score = std::numeric_limits<float>::infinity();
  bool na_left = true;
  // Where the best cut is (numeric: the first bin going right; categorical:
  // the prefix length); -1 while none is admissible.
  int32_t cut = -1;

  // Scores the cut that sends `left` of the feature's `total` left (and its
  // missing rows to the better side), and keeps it when strictly better.
  void offer(const NodeHistFeature& nf, const BinTotals& total, const BinTotals& left,
             int32_t min_node_size, int32_t at) {
    if (weighted(nf)) {
      offer_as<true>(nf, total, left, min_node_size, at);
    } else {
      offer_as<false>(nf, total, left, min_node_size, at);
    }
  }

  // offer() for a histogram known to carry case weights or not, so that a
  // scan decides once per feature, and the scoring of a cut stays small
  // enough to be inlined into the scan's loop.
  template <bool kWeighted>
  void offer_as(const NodeHistFeature& nf, const BinTotals& total, const BinTotals& left,
                int32_t min_node_size, int32_t at) {
    SplitScore s;
    const HistBin& na = nf.missing();
    const bool admissible =
        kWeighted
            ? score_split_weighted(left.count, left.mass, left.sum, left.sq_sum,
                                   total.count - left.count, total.mass - left.mass,
                                   total.sum - left.sum, total.sq_sum - left.sq_sum, na.count,
                                   na.mass, na.sum, na.sq_sum, min_node_size, &s)
            : score_split(left.count, left.sum, left.sq_sum, total.count - left.count,
                          total.sum - left.sum, total.sq_sum - left.sq_sum, na.count, na.sum,
                          na.sq_sum, min_node_size, &s);
    if (!admissible) return;
    if (s.score < score) {
      score = s.score;
      na_left = s.na_left;
      cut = at;
    }
  }

  // Whether it replaces the node's best split; by the same strict rule, of
  // equally good features the first one scanned wins.
  bool beats(const BestSplit& node_best) const { return cut >= 0 && score < node_best.score; }
};

// Makes the numeric cut `candidate` of feature f the node's best split when
// it beats it, with the threshold midway between the last value on the left
// and the first on the right.
inline void take_numeric_cut(int32_t f, const HistFeature& hf, const NodeHistFeature& nf,
                             const FeatureBest& candidate, BestSplit* best) {
  if (!candidate.beats(*best)) return;
  const int32_t next = candidate.cut;
  int32_t prev = next - 1;
  while (nf.bin(prev).count <= 0) --prev;
  const float threshold = (hf.bin_min[next] + hf.bin_max[prev]) * 0.5f;
  best->take_numeric(f, candidate.score, candidate.na_left, next, threshold);
}
