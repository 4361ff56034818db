#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "boost/split_rule.h"
#include "grow/feature_scan.h"
#include "grow/split_scan.h"

namespace {

// Orders categories by mean working value, the lower bin first on equal
// means. A NaN mean (only from non-finite working values) sorts after every
// number so that the order stays a strict total order for std::sort.
struct ByMean {
  const NodeHistFeature* nf;
  float mean(int32_t b) const {
    return nf->sums[b] / static_cast<float>(nf->counts[b]);
  }
  bool operator()(int32_t a, int32_t b) const {
    const float ma = mean(a);
    const float mb = mean(b);
    const bool na = std::isnan(ma);
    const bool nb = std::isnan(mb);
    if (na != nb) return nb;
    if (!na) {
      if (ma < mb) return true;
      if (mb < ma) return false;
    }
    return a < b;
  }
};

}  // namespace

void scan_categorical(int32_t f, const NodeHistFeature& nf, int32_t min_node_size,
                      SplitScratch& scratch, BestSplit* best) {
  const int32_t L = nf.n_bins;
  if (L <= 1) return;

  std::vector<int32_t>& cats = scratch.categories;
  const BinTotals total = collect_occupied(nf, cats);
  if (total.count <= 1) return;
  const int32_t k = static_cast<int32_t>(cats.size());
  if (k <= 1) return;

  std::sort(cats.begin(), cats.end(), ByMean{&nf});

  std::vector<int32_t>& cum_counts = scratch.cum_counts;
  std::vector<float>& cum_sums = scratch.cum_sums;
  std::vector<float>& cum_sq_sums = scratch.cum_sq_sums;
  cum_counts.resize(static_cast<std::size_t>(k));
  cum_sums.resize(static_cast<std::size_t>(k));
  cum_sq_sums.resize(static_cast<std::size_t>(k));
  int32_t run_count = 0;
  float run_sum = 0.0f;
  float run_sq_sum = 0.0f;
  for (int32_t t = 0; t < k; ++t) {
    const int32_t b = cats[t];
    run_count += nf.counts[b];
    run_sum += nf.sums[b];
    run_sq_sum += nf.sq_sums[b];
    cum_counts[t] = run_count;
    cum_sums[t] = run_sum;
    cum_sq_sums[t] = run_sq_sum;
  }

  // Prefix p sends the first p categories of the sorted list left.
  FeatureBest candidate;
  for (int32_t p = 1; p < k; ++p) {
    const BinTotals left{cum_counts[p - 1], cum_sums[p - 1], cum_sq_sums[p - 1]};
    candidate.offer(nf, total, left, min_node_size, p);
  }
  // The bitset is only worth building when it replaces the node's best split.
  if (!candidate.beats(*best)) return;

  std::vector<uint64_t> bits(category_words(L), 0);
  for (int32_t t = 0; t < candidate.cut; ++t) {
    const int32_t code = code_of_bin(cats[t]);
    if (code >= 1 && code <= L) set_category_bit(bits, code);
  }
  best->take_categorical(f, candidate.score, candidate.na_left, L, std::move(bits));
}
