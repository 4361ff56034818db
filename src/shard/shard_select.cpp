#include "shard/shard_select.h"

#include <algorithm>
#include <cstddef>

#include "data/float_bits.h"
#include "data/parallel.h"

namespace {

constexpr int kDigitBits = 4;
constexpr int kBuckets = 1 << kDigitBits;
constexpr int kSteps = 32 / kDigitBits;
// Values a thread should get before the local passes go parallel.
constexpr int64_t kValuesPerThread = 1 << 16;

}  // namespace

namespace {

// Bisection of the key range for every task at once (Key: uint32_t or uint64_t).
template <typename Key, typename Task>
std::vector<Key> bisect_keys(const Shard_Collective& collective, const std::vector<Task>& tasks,
                             Shard_Traffic kind) {
  const std::size_t n = tasks.size();
  std::vector<Key> lo(n, Key{0});
  std::vector<Key> hi(n, ~Key{0});
  std::vector<int64_t> counts(n);
  // Every process sees the same summed counts, so the ranges, and the test
  // for the end, move in step everywhere.
  for (int step = 0; step < static_cast<int>(8 * sizeof(Key)); ++step) {
    bool open = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (lo[i] == hi[i]) {
        counts[i] = 0;
        continue;
      }
      open = true;
      const Key mid = lo[i] + (hi[i] - lo[i]) / 2;
      const Key* keys = tasks[i].keys;
      counts[i] = std::upper_bound(keys, keys + tasks[i].count, mid) - keys;
    }
    if (!open) break;
    collective.sum_counts(collective.context, counts.data(), static_cast<int64_t>(n), kind);
    for (std::size_t i = 0; i < n; ++i) {
      if (lo[i] == hi[i]) continue;
      const Key mid = lo[i] + (hi[i] - lo[i]) / 2;
      if (counts[i] > tasks[i].rank) {
        hi[i] = mid;
      } else {
        lo[i] = mid + 1;
      }
    }
  }
  return lo;
}

}  // namespace

std::vector<uint32_t> select_sorted_keys(const Shard_Collective& collective,
                                         const std::vector<Sorted_Selection>& tasks,
                                         Shard_Traffic kind) {
  return bisect_keys<uint32_t>(collective, tasks, kind);
}

std::vector<uint64_t> select_sorted_keys(const Shard_Collective& collective,
                                         const std::vector<Sorted_Selection64>& tasks,
                                         Shard_Traffic kind) {
  return bisect_keys<uint64_t>(collective, tasks, kind);
}

void select_in_runs(const Shard_Collective& collective, std::vector<Run_Selection>& tasks,
                    float* out, Shard_Traffic kind, int32_t n_threads) {
  const std::size_t n = tasks.size();
  if (n == 0) return;
  std::vector<int64_t> counts(n * kBuckets);
  std::vector<int64_t> active(n);
  std::vector<int64_t> rank(n);
  std::vector<uint32_t> prefix(n, 0u);
  int64_t total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    active[i] = tasks[i].count;
    rank[i] = tasks[i].rank;
    total += tasks[i].count;
  }
  const int32_t teams = threads_for(total, kValuesPerThread, n_threads);
  for (int step = 0; step < kSteps; ++step) {
    const int shift = 32 - kDigitBits * (step + 1);
    // The values still in play share the digits chosen so far; count them by
    // this step's digit.
    parallel_for(static_cast<int64_t>(n), teams, [&](int64_t t) {
      int64_t* c = counts.data() + t * kBuckets;
      std::fill(c, c + kBuckets, int64_t{0});
      const float* v = tasks[t].values;
      for (int64_t j = 0; j < active[t]; ++j) {
        ++c[(float_order_key(v[j]) >> shift) & (kBuckets - 1)];
      }
    });
    std::vector<int64_t> local(counts);
    collective.sum_counts(collective.context, counts.data(), static_cast<int64_t>(counts.size()),
                          kind);
    parallel_for(static_cast<int64_t>(n), teams, [&](int64_t t) {
      const int64_t* c = counts.data() + t * kBuckets;
      uint32_t b = 0;
      while (b + 1 < kBuckets && rank[t] >= c[b]) rank[t] -= c[b++];
      prefix[t] |= b << shift;
      // The values of the chosen digit go to the front of the run.
      float* v = tasks[t].values;
      int64_t w = 0;
      for (int64_t j = 0; j < active[t]; ++j) {
        const float x = v[j];
        v[w] = x;
        w += ((float_order_key(x) >> shift) & (kBuckets - 1)) == b;
      }
      active[t] = local[t * kBuckets + b];
    });
  }
  for (std::size_t i = 0; i < n; ++i) out[i] = order_key_float(prefix[i]);
}
