/*
 * Gathers the sampled rows of a tree by node in three steps that must run in order over the same
 * blocks of rows. count_leaf_rows turns per-block counts into first slots, assign_leaf_slots walks
 * the blocks again to pair each sampled row with its slot, and group_level_residuals writes scaled
 * residuals through those pairs for a range of levels. No two blocks share an output position, so
 * the threads need no lock. The leaves and sample flags must not change between the steps, because
 * the later ones rely on the first one's counts.
 */
#include "boost/leaf_groups.h"

#include <cstddef>

#include "data/float_bits.h"
#include "data/parallel.h"

namespace {

// A block of rows is some tens of microseconds of work; a region goes
// parallel once every thread gets two.
constexpr int64_t kBlocksPerThread = 2;

// Rounds up so that a short last block counts too: 10 rows in blocks of 4 make 3 blocks, 0 rows
// make none. `block` must be positive.
int64_t block_count(int32_t n, int64_t block) { return (n + block - 1) / block; }

// A float is non-finite when its exponent bits are all set; the zeros are
// the two bit patterns with no bit but the sign's.
constexpr uint32_t kExponentBits = 0x7F800000u;
constexpr uint32_t kSignBit = 0x80000000u;
constexpr uint32_t kSeenNonFinite = 1u;
constexpr uint32_t kSeenPositiveZero = 2u;
constexpr uint32_t kSeenNegativeZero = 4u;

// A subnormal gives 0 like an ordinary value, although it shares the zeros' empty exponent.
uint32_t value_kind(uint32_t bits) {
  if ((bits & kExponentBits) == kExponentBits) return kSeenNonFinite;
  if (bits == 0u) return kSeenPositiveZero;
  if (bits == kSignBit) return kSeenNegativeZero;
  return 0u;
}

}  // namespace

void count_leaf_rows(const std::vector<int32_t>& leaf_of_row, const std::vector<char>& sampled,
                     int32_t n, int32_t n_nodes, int64_t block, int32_t n_threads,
                     Leaf_Groups* groups) {
  const int64_t n_blocks = block_count(n, block);
  const std::size_t width = static_cast<std::size_t>(n_nodes);
  groups->block = block;
  groups->n_nodes = n_nodes;
  groups->slot.assign(static_cast<std::size_t>(n_blocks) * width, 0);
  const int32_t* leaf = leaf_of_row.data();
  const char* in = sampled.data();
  int64_t* slot = groups->slot.data();
  parallel_for(n_blocks, threads_for(n_blocks, kBlocksPerThread, n_threads), [&](int64_t b) {
    // For now `slot` holds plain counts; the loops below turn them into positions.
    int64_t* count = slot + b * n_nodes;
    const int64_t end = (b + 1) * block < n ? (b + 1) * block : n;
    for (int64_t r = b * block; r < end; ++r) {
      if (in[r]) ++count[leaf[r]];
    }
  });
  // Each block's rows in all groups, then node by node the blocks' runs
  // follow each other in block order.
  groups->first.assign(static_cast<std::size_t>(n_blocks) + 1, 0);
  // Must come before the next loop, which overwrites the counts summed here.
  for (int64_t b = 0; b < n_blocks; ++b) {
    int64_t rows = 0;
    for (std::size_t j = 0; j < width; ++j) rows += slot[b * n_nodes + j];
    groups->first[b + 1] = groups->first[b] + rows;
  }
  groups->start.assign(width + 1, 0);
  int64_t next = 0;
  // With counts {2, 1} in block 0 and {1, 3} in block 1, node 0's runs begin at 0 and 2, node 1's
  // at 3 and 4, and `start` becomes {0, 3, 7}.
  for (std::size_t j = 0; j < width; ++j) {
    groups->start[j] = next;
    for (int64_t b = 0; b < n_blocks; ++b) {
      int64_t& s = slot[b * n_nodes + j];
      const int64_t c = s;
      s = next;
      next += c;
    }
  }
  groups->start[width] = next;
  groups->total = next;
}

void assign_leaf_slots(const Leaf_Groups& groups, const std::vector<int32_t>& leaf_of_row,
                       const std::vector<char>& sampled, int32_t n, int32_t n_threads,
                       Leaf_Slots* out) {
  const int64_t block = groups.block;
  const int64_t n_blocks = block_count(n, block);
  const int32_t n_nodes = groups.n_nodes;
  const std::size_t total = static_cast<std::size_t>(groups.total);
  // The arrays only grow, so a reused `out` may hold stale entries past groups.total; its size is
  // not the row count.
  if (out->rows.size() < total) out->rows.resize(total);
  if (out->slots.size() < total) out->slots.resize(total);
  int32_t* rows = out->rows.data();
  int32_t* slot = out->slots.data();
  const int32_t* leaf = leaf_of_row.data();
  const char* in = sampled.data();
  parallel_for(n_blocks, threads_for(n_blocks, kBlocksPerThread, n_threads), [&](int64_t b) {
    // A private copy advances, so `groups` keeps the first slots intact.
    std::vector<int64_t> cursor(groups.slot.begin() + b * n_nodes,
                                groups.slot.begin() + (b + 1) * n_nodes);
    int64_t at = groups.first[static_cast<std::size_t>(b)];
    const int64_t end = (b + 1) * block < n ? (b + 1) * block : n;
    for (int64_t r = b * block; r < end; ++r) {
      if (!in[r]) continue;
      rows[at] = static_cast<int32_t>(r);
      // The cast is lossless: slots stay below the total, which is at most the 32-bit n.
      slot[at] = static_cast<int32_t>(cursor[leaf[r]]++);
      ++at;
    }
  });
}

void group_level_residuals(const Leaf_Groups& groups, const Leaf_Slots& slots,
                           const std::vector<int32_t>& leaf_of_row,
                           const std::vector<float>& weight, const std::vector<float>& y,
                           const float* pred, int64_t n, int32_t first, int32_t last,
                           int32_t n_threads, std::vector<float>* out, std::vector<char>* plain) {
  const int64_t total = groups.total;
  const int32_t levels = last - first;
  out->resize(static_cast<std::size_t>(levels) * static_cast<std::size_t>(total));
  // An empty `first` gives -1, hence the clamp where `seen` is sized.
  const int64_t n_blocks = static_cast<int64_t>(groups.first.size()) - 1;
  float* res = out->data();
  const float* yv = y.data();
  const float* w = weight.data();
  const int32_t* leaf = leaf_of_row.data();
  const int32_t* rows = slots.rows.data();
  const int32_t* slot = slots.slots.data();
  const std::size_t stride = static_cast<std::size_t>(n);
  // What each block saw at each level (kind bits above), merged afterwards.
  std::vector<uint32_t> seen(static_cast<std::size_t>(n_blocks > 0 ? n_blocks : 0) * levels, 0);
  parallel_for(n_blocks, threads_for(n_blocks, kBlocksPerThread, n_threads), [&](int64_t b) {
    const int64_t begin = groups.first[static_cast<std::size_t>(b)];
    const int64_t end = groups.first[static_cast<std::size_t>(b) + 1];
    for (int32_t k = first; k < last; ++k) {
      // `pred` is indexed by the absolute level, `out` by the level relative to `first`: with
      // first = 4, level 5 is the second run of `out`.
      const float* p = pred + static_cast<std::size_t>(k) * stride;
      float* o = res + static_cast<std::size_t>(k - first) * static_cast<std::size_t>(total);
      uint32_t kinds = 0;
      for (int64_t i = begin; i < end; ++i) {
        const int32_t r = rows[i];
        // A zero weight yields an infinity or NaN, which the bit test below records.
        const float v = (yv[r] - p[r]) / w[leaf[r]];
        o[slot[i]] = v;
        const uint32_t bits = float_bits(v);
        // Rare: only zeros, subnormals and non-finite values get here.
        const uint32_t exponent = bits & kExponentBits;
        if (exponent == kExponentBits || exponent == 0u) kinds |= value_kind(bits);
      }
      seen[static_cast<std::size_t>(b) * levels + (k - first)] = kinds;
    }
  });
  plain->assign(static_cast<std::size_t>(levels), 0);
  for (int32_t k = 0; k < levels; ++k) {
    uint32_t level = 0;
    // The kinds are merged before the zeros are compared, as +0 and -0 may come from different
    // blocks. A level without rows ends up plain.
    for (int64_t b = 0; b < n_blocks; ++b) level |= seen[static_cast<std::size_t>(b) * levels + k];
    const bool both_zeros = (level & kSeenPositiveZero) && (level & kSeenNegativeZero);
    (*plain)[k] = !(level & kSeenNonFinite) && !both_zeros;
  }
}
