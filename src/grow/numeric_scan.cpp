#include "grow/feature_scan.h"
#include "grow/split_scan.h"

namespace {

// The best cut between the k occupied bins `occupied` (ascending), scanned in
// bin order: cut i sends occupied bins 0 .. i-1 left. The rows right of a cut
// only shrink along the scan, so once they are fewer than min_node_size even
// with the missing rows, no later cut is admissible.
template <bool kWeighted>
FeatureBest best_cut(const NodeHistFeature& nf, const int32_t* occupied, int32_t k,
                     const BinTotals& total, int32_t min_node_size) {
  const HistBin* bins = &nf.bin(0);
  const int32_t n_missing = nf.missing().count;
  FeatureBest candidate;
  BinTotals left;
  for (int32_t i = 1; i < k; ++i) {
    const HistBin& c = bins[occupied[i - 1]];
    left.count += c.count;
    left.sum += c.sum;
    left.sq_sum += c.sq_sum;
    left.mass += c.mass;
    if (total.count - left.count + n_missing < min_node_size) break;
    candidate.offer_as<kWeighted>(nf, total, left, min_node_size, occupied[i]);
  }
  return candidate;
}

// best_cut for the common case of no case weights and no missing rows in
// the node. A cut is then admissible exactly when both sides hold at least
// min_node_size rows, which is one run of consecutive cuts, and its score is
// the two sides' squared errors, added as score_split adds them.
FeatureBest best_complete_cut(const NodeHistFeature& nf, const int32_t* occupied, int32_t k,
                              const BinTotals& total, int32_t min_node_size) {
  const HistBin* bins = &nf.bin(0);
  FeatureBest candidate;
  int32_t n_left = 0;
  float sum_left = 0.0f;
  float sq_sum_left = 0.0f;
  for (int32_t i = 1; i < k; ++i) {
    const HistBin& c = bins[occupied[i - 1]];
    n_left += c.count;
    sum_left += c.sum;
    sq_sum_left += c.sq_sum;
    const int32_t n_right = total.count - n_left;
    if (n_right < min_node_size || n_right <= 0) break;
    if (n_left < min_node_size) continue;
    const float score = sse(n_left, sum_left, sq_sum_left) +
                        sse(n_right, total.sum - sum_left, total.sq_sum - sq_sum_left);
    if (score < candidate.score) {
      candidate.score = score;
      candidate.na_left = true;
      candidate.cut = occupied[i];
    }
  }
  return candidate;
}

}  // namespace

void scan_numeric(int32_t f, const HistFeature& hf, const NodeHistFeature& nf,
                  int32_t min_node_size, SplitScratch& scratch, BestSplit* best) {
  if (hf.n_bins < 2 || nf.n_bins != hf.n_bins) return;

  // The occupied bins and their totals, in bin order: the cuts walk this
  // list, not every bin.
  std::vector<int32_t>& list = scratch.numeric_bins;
  const BinTotals total = collect_occupied(nf, list);
  const int32_t* occupied = list.data();
  const int32_t k = static_cast<int32_t>(list.size());
  if (k < 2 || total.count <= 1) return;

  FeatureBest candidate;
  if (weighted(nf)) {
    candidate = best_cut<true>(nf, occupied, k, total, min_node_size);
  } else if (nf.missing().count > 0) {
    candidate = best_cut<false>(nf, occupied, k, total, min_node_size);
  } else {
    candidate = best_complete_cut(nf, occupied, k, total, min_node_size);
  }
  take_numeric_cut(f, hf, nf, candidate, best);
}
