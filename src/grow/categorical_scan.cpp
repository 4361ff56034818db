#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "boost/split_rule.h"
#include "grow/feature_scan.h"
#include "grow/level_shrinkage.h"
#include "grow/split_scan.h"

namespace {

// Orders categories by a per-bin value, the lower bin first on equal values.
// A NaN (only from non-finite working values) sorts after every number so
// that the order stays a strict total order for std::sort.
inline bool value_before(float va, int32_t a, float vb, int32_t b) {
  const bool na = std::isnan(va);
  const bool nb = std::isnan(vb);
  if (na != nb) return nb;
  if (!na) {
    if (va < vb) return true;
    if (vb < va) return false;
  }
  return a < b;
}

// The unregularised order: the raw mean working value of each bin.
struct ByMean {
  const NodeHistFeature* nf;
  float mean(int32_t b) const {
    const HistBin& c = nf->bin(b);
    if (weighted(*nf)) return c.sum / c.mass;
    return c.sum / static_cast<float>(c.count);
  }
  bool operator()(int32_t a, int32_t b) const { return value_before(mean(a), a, mean(b), b); }
};

// The smoothed order: each bin's shrunk mean.
struct ByKey {
  const float* key;
  bool operator()(int32_t a, int32_t b) const { return value_before(key[a], a, key[b], b); }
};

// Best prefix of the sorted categories, with `total` as the node's totals and
// `sums` (indexed by bin) as the categories' sums, or null for the
// histogram's own.
FeatureBest best_prefix(const NodeHistFeature& nf, const std::vector<int32_t>& cats,
                        const float* sums, const BinTotals& total, int32_t min_node_size,
                        SplitScratch& scratch) {
  const int32_t k = static_cast<int32_t>(cats.size());
  std::vector<int32_t>& cum_counts = scratch.cum_counts;
  std::vector<float>& cum_sums = scratch.cum_sums;
  std::vector<float>& cum_sq_sums = scratch.cum_sq_sums;
  std::vector<float>& cum_masses = scratch.cum_masses;
  const bool by_weight = weighted(nf);
  cum_counts.resize(static_cast<std::size_t>(k));
  cum_sums.resize(static_cast<std::size_t>(k));
  cum_sq_sums.resize(static_cast<std::size_t>(k));
  cum_masses.resize(by_weight ? static_cast<std::size_t>(k) : 0);
  int32_t run_count = 0;
  float run_sum = 0.0f;
  float run_sq_sum = 0.0f;
  float run_mass = 0.0f;
  for (int32_t t = 0; t < k; ++t) {
    const int32_t b = cats[t];
    const HistBin& c = nf.bin(b);
    run_count += c.count;
    run_sum += sums != nullptr ? sums[b] : c.sum;
    run_sq_sum += c.sq_sum;
    cum_counts[t] = run_count;
    cum_sums[t] = run_sum;
    cum_sq_sums[t] = run_sq_sum;
    if (by_weight) {
      run_mass += c.mass;
      cum_masses[t] = run_mass;
    }
  }

  // Prefix p sends the first p categories of the sorted list left.
  FeatureBest candidate;
  for (int32_t p = 1; p < k; ++p) {
    BinTotals left{cum_counts[p - 1], cum_sums[p - 1], cum_sq_sums[p - 1]};
    if (by_weight) left.mass = cum_masses[p - 1];
    candidate.offer(nf, total, left, min_node_size, p);
  }
  return candidate;
}

// Makes the candidate's prefix of `cats` the node's best split, if it beats
// it: the bitset is only worth building then.
void take_prefix(int32_t f, int32_t L, const std::vector<int32_t>& cats,
                 const FeatureBest& candidate, BestSplit* best) {
  if (!candidate.beats(*best)) return;
  std::vector<uint64_t> bits(category_words(L), 0);
  for (int32_t t = 0; t < candidate.cut; ++t) {
    const int32_t code = code_of_bin(cats[t]);
    if (code >= 1 && code <= L) set_category_bit(bits, code);
  }
  best->take_categorical(f, candidate.score, candidate.na_left, L, std::move(bits));
}

}  // namespace

void scan_categorical(int32_t f, const NodeHistFeature& nf, int32_t min_node_size,
                      SplitScratch& scratch, BestSplit* best, float category_smoothing,
                      double fit_prior) {
  const int32_t L = nf.n_bins;
  if (L <= 1) return;

  std::vector<int32_t>& cats = scratch.categories;
  const BinTotals total = collect_occupied(nf, cats);
  if (total.count <= 1) return;
  const int32_t k = static_cast<int32_t>(cats.size());
  if (k <= 1) return;

  if (!(category_smoothing > 0.0f)) {
    std::sort(cats.begin(), cats.end(), ByMean{&nf});
    const FeatureBest candidate = best_prefix(nf, cats, nullptr, total, min_node_size,
                                              scratch);
    take_prefix(f, L, cats, candidate, best);
    return;
  }

  std::vector<float>& key = scratch.level_keys;
  std::vector<float>& shrunk = scratch.level_sums;
  if (!shrink_levels(nf, cats, total, category_smoothing, fit_prior, key, shrunk)) return;
  std::sort(cats.begin(), cats.end(), ByKey{key.data()});
  // The shrunk sums, added in sorted order, are the node's total the
  // candidates are scored against, so left and right add up exactly.
  BinTotals shrunk_total = total;
  shrunk_total.sum = 0.0f;
  for (int32_t b : cats) shrunk_total.sum += shrunk[b];
  const FeatureBest candidate = best_prefix(nf, cats, shrunk.data(), shrunk_total,
                                            min_node_size, scratch);
  // Levels the node's rows do not hold keep their bits clear and go right,
  // as under the raw rule; a level seen in few rows goes where its shrunk
  // mean placed it, since the bitset records the fitted order.
  take_prefix(f, L, cats, candidate, best);
}
