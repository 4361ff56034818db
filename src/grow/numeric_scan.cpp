#include "grow/feature_scan.h"
#include "grow/split_scan.h"

namespace {

// The best cut between occupied bins, scanned in bin order. The cut before
// occupied bin b sends the occupied bins below b left. The rows right of a
// cut only shrink along the scan, so once they are fewer than min_node_size
// even with the missing rows, no later cut is admissible.
template <bool kWeighted>
FeatureBest best_cut(const NodeHistFeature& nf, const BinTotals& total, int32_t min_node_size) {
  const int32_t n_bins = nf.n_bins;
  const HistBin* bins = &nf.bin(0);
  const int32_t n_missing = nf.missing().count;
  FeatureBest candidate;
  BinTotals left;
  for (int32_t b = 0; b < n_bins; ++b) {
    const HistBin& c = bins[b];
    if (c.count <= 0) continue;
    if (left.count > 0) {
      if (total.count - left.count + n_missing < min_node_size) break;
      candidate.offer_as<kWeighted>(nf, total, left, min_node_size, b);
    }
    left.count += c.count;
    left.sum += c.sum;
    left.sq_sum += c.sq_sum;
    left.mass += c.mass;
  }
  return candidate;
}

}  // namespace

void scan_numeric(int32_t f, const HistFeature& hf, const NodeHistFeature& nf,
                  int32_t min_node_size, BestSplit* best) {
  if (hf.n_bins < 2 || nf.n_bins != hf.n_bins) return;
  const int32_t n_bins = nf.n_bins;
  const HistBin* bins = &nf.bin(0);

  // Totals over the occupied bins, in bin order.
  BinTotals total;
  int32_t occupied = 0;
  for (int32_t b = 0; b < n_bins; ++b) {
    const HistBin& c = bins[b];
    if (c.count <= 0) continue;
    ++occupied;
    total.count += c.count;
    total.sum += c.sum;
    total.sq_sum += c.sq_sum;
    total.mass += c.mass;
  }
  if (occupied < 2 || total.count <= 1) return;

  const FeatureBest candidate = weighted(nf) ? best_cut<true>(nf, total, min_node_size)
                                             : best_cut<false>(nf, total, min_node_size);
  if (!candidate.beats(*best)) return;

  const int32_t next = candidate.cut;
  int32_t prev = next - 1;
  while (bins[prev].count <= 0) --prev;
  // Midway between the last value on the left and the first on the right.
  const float threshold = (hf.bin_min[next] + hf.bin_max[prev]) * 0.5f;
  best->take_numeric(f, candidate.score, candidate.na_left, next, threshold);
}
