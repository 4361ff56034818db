#include "shard/shard_bins.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "data/float_bits.h"
#include "data/matrix_values.h"
#include "data/parallel.h"
#include "shard/shard_select.h"

namespace {

// Columns sorted at a time: their keys are held together (4 bytes a value)
// while their cuts are selected.
constexpr int32_t kColumnsAtOnce = 4;

// Rows read at a time when a column's keys are gathered.
constexpr int32_t kReadRows = 4096;

// The order keys of column c's values as float, NA and NaN left out, sorted.
void sorted_keys(const RMatrix& X, int32_t c, std::vector<uint32_t>* keys) {
  keys->clear();
  std::vector<double> block(static_cast<std::size_t>(std::min(kReadRows, X.nrow)));
  for (int32_t begin = 0; begin < X.nrow; begin += kReadRows) {
    const int32_t count = std::min(kReadRows, X.nrow - begin);
    column_block(X, c, begin, count, block.data());
    for (int32_t i = 0; i < count; ++i) {
      const double x = block[static_cast<std::size_t>(i)];
      if (std::isnan(x)) continue;
      keys->push_back(float_order_key(static_cast<float>(x)));
    }
  }
  std::sort(keys->begin(), keys->end());
}

// The cuts of one column of n values (over all shards) from the values at the
// ranks it asked for: `value_at(rank)`, and `largest` the value of rank n - 1.
template <typename ValueAt>
std::vector<float> cuts_from_ranks(int64_t n, int32_t max_bins, float largest,
                                   ValueAt value_at) {
  std::vector<float> cuts;
  for (int32_t j = 1; j < max_bins; ++j) {
    const float q = (static_cast<float>(j) * static_cast<float>(n)) / static_cast<float>(max_bins);
    const int64_t k = static_cast<int64_t>(std::floor(q));
    if (k <= 0 || k >= n) continue;
    // The walk over ties from rank k - 1 ends at the last value equal to it;
    // it runs off the end exactly when that value is the largest.
    const float candidate = value_at(k - 1);
    if (!(candidate < largest)) continue;
    if (cuts.empty() || candidate > cuts.back()) cuts.push_back(candidate);
  }
  return cuts;
}

// The ranks cuts_from_ranks reads, ascending, the largest value's last.
std::vector<int64_t> cut_ranks(int64_t n, int32_t max_bins) {
  std::vector<int64_t> ranks;
  for (int32_t j = 1; j < max_bins; ++j) {
    const float q = (static_cast<float>(j) * static_cast<float>(n)) / static_cast<float>(max_bins);
    const int64_t k = static_cast<int64_t>(std::floor(q));
    if (k <= 0 || k >= n) continue;
    if (ranks.empty() || ranks.back() != k - 1) ranks.push_back(k - 1);
  }
  if (ranks.empty() || ranks.back() != n - 1) ranks.push_back(n - 1);
  return ranks;
}

}  // namespace

std::vector<Feature_Cuts> shard_cuts(const Shard_Collective& collective, const RMatrix& X,
                                     int max_bins_arg, int32_t n_threads) {
  const int32_t max_bins = max_bins_arg <= 1 ? 2 : max_bins_arg;
  const int32_t ncol = X.ncol;
  std::vector<Feature_Cuts> out(static_cast<std::size_t>(ncol));
  std::vector<int32_t> numeric;
  for (int32_t c = 0; c < ncol; ++c) {
    if (X.categorical[c] == 0) numeric.push_back(c);
  }
  std::vector<std::vector<uint32_t>> keys(static_cast<std::size_t>(kColumnsAtOnce));
  for (std::size_t from = 0; from < numeric.size(); from += kColumnsAtOnce) {
    const std::size_t group = std::min<std::size_t>(kColumnsAtOnce, numeric.size() - from);
    parallel_for(static_cast<int64_t>(group), std::min<int32_t>(n_threads, kColumnsAtOnce),
                 [&](int64_t g) {
                   const int32_t c = numeric[from + g];
                   sorted_keys(X, c, &keys[g]);
                 });
    std::vector<int64_t> n(group);
    for (std::size_t g = 0; g < group; ++g) n[g] = static_cast<int64_t>(keys[g].size());
    collective.sum_counts(collective.context, n.data(), static_cast<int64_t>(group),
                          kTrafficOther);
    std::vector<Sorted_Selection> tasks;
    std::vector<std::vector<int64_t>> ranks(group);
    for (std::size_t g = 0; g < group; ++g) {
      if (n[g] == 0) continue;
      ranks[g] = cut_ranks(n[g], max_bins);
      for (int64_t rank : ranks[g]) {
        tasks.push_back({keys[g].data(), static_cast<int64_t>(keys[g].size()), rank});
      }
    }
    const std::vector<uint32_t> found = select_sorted_keys(collective, tasks, kTrafficOther);
    std::size_t next = 0;
    for (std::size_t g = 0; g < group; ++g) {
      Feature_Cuts& cuts = out[numeric[from + g]];
      if (n[g] == 0) continue;
      const std::vector<int64_t>& r = ranks[g];
      const uint32_t* at = found.data() + next;
      next += r.size();
      const float largest = order_key_float(at[r.size() - 1]);
      cuts.any = true;
      cuts.cuts = cuts_from_ranks(n[g], max_bins, largest, [&](int64_t rank) {
        return order_key_float(at[std::lower_bound(r.begin(), r.end(), rank) - r.begin()]);
      });
    }
  }
  return out;
}

TrainHist shard_train_hist(const Shard& shard, const RMatrix& X, int max_bins,
                           int32_t n_threads) {
  const Shard_Collective& collective = shard.collective;
  TrainHist hist = shard.given_cuts.empty()
                       ? TrainHist(X, max_bins, n_threads,
                                   shard_cuts(collective, X, max_bins, n_threads))
                       : TrainHist(X, max_bins, n_threads, shard.given_cuts);
  // Each shard saw the values of its own rows in each bin; the thresholds of
  // splits lie between the ranges of all of them.
  std::vector<float> low;
  std::vector<float> high;
  for (const HistFeature& f : hist.features) {
    low.insert(low.end(), f.bin_min.begin(), f.bin_min.end());
    high.insert(high.end(), f.bin_max.begin(), f.bin_max.end());
  }
  const int64_t n = static_cast<int64_t>(low.size());
  collective.min_floats(collective.context, low.data(), n, kTrafficOther);
  collective.max_floats(collective.context, high.data(), n, kTrafficOther);
  std::size_t at = 0;
  for (HistFeature& f : hist.features) {
    std::copy(low.begin() + at, low.begin() + at + f.bin_min.size(), f.bin_min.begin());
    std::copy(high.begin() + at, high.begin() + at + f.bin_max.size(), f.bin_max.begin());
    at += f.bin_min.size();
  }
  return hist;
}
