#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#include "grow/split_scan.h"
#include "grow/split_score.h"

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
  cats.clear();
  cats.reserve(static_cast<std::size_t>(L));
  int32_t N = 0;
  float S = 0.0f;
  float Q = 0.0f;
  for (int32_t b = 0; b < L; ++b) {
    if (nf.counts[b] > 0) {
      cats.push_back(b);
      N += nf.counts[b];
      S += nf.sums[b];
      Q += nf.sq_sums[b];
    }
  }
  if (N <= 1) return;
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

  float feature_best = std::numeric_limits<float>::infinity();
  bool found = false;
  bool best_na_left = true;
  int32_t best_prefix = 0;
  for (int32_t p = 1; p < k; ++p) {
    const int32_t nL = cum_counts[p - 1];
    const float SL = cum_sums[p - 1];
    const float QL = cum_sq_sums[p - 1];
    SplitScore s;
    if (!score_split(nL, SL, QL, N - nL, S - SL, Q - QL, nf.na_count, nf.na_sum,
                     nf.na_sq_sum, min_node_size, &s)) {
      continue;
    }
    if (s.score < feature_best) {
      feature_best = s.score;
      found = true;
      best_na_left = s.na_left;
      best_prefix = p;
    }
  }
  // The bitset is only worth building when it replaces the node's best split.
  if (!found || !(feature_best < best->score)) return;

  // Bit v stands for level code v = bin + 1, so L codes need floor(L/64)+1 words.
  std::vector<uint64_t> bits(static_cast<std::size_t>(L / 64 + 1), 0);
  for (int32_t t = 0; t < best_prefix; ++t) {
    const int32_t code = cats[t] + 1;
    if (code >= 1 && code <= L) bits[code / 64] |= uint64_t{1} << (code % 64);
  }
  best->score = feature_best;
  best->feature = f;
  best->split_bin = -1;
  best->threshold = 0.0f;
  best->is_categorical = true;
  best->n_categories = L;
  best->na_left = best_na_left;
  best->category_bits = std::move(bits);
  best->found = true;
}
