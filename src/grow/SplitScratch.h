// Growable arrays the split search of one node works in. One set per thread,
// reused by every node and tree; contents are meaningless between uses and
// capacity never shrinks, so the search allocates only while they grow.
#pragma once

#include <cstdint>
#include <vector>

#include "grow/BestSplit.h"
#include "grow/block_partition.h"

struct SplitScratch {
  std::vector<int32_t> feature_order;   // shuffled feature indices of the node
  std::vector<BestSplit> candidates;    // each feature's best, in shuffle order
  std::vector<int32_t> numeric_bins;    // occupied bins of a numeric feature, ascending
  std::vector<int32_t> categories;      // occupied bins of a categorical feature, sorted
  std::vector<int32_t> cum_counts;      // running counts along `categories`
  std::vector<float> cum_sums;          // running sums along `categories`
  std::vector<float> cum_sq_sums;       // running squared sums along `categories`
  std::vector<float> cum_masses;        // running weight sums along `categories` (case weights)
  std::vector<float> level_keys;        // shrunk mean of each categorical bin
  std::vector<float> level_sums;        // shrunk sum of each categorical bin
  PartitionScratch partition;           // the node's row partition
};

// This thread's scratch; created empty on first use, destroyed with the thread.
SplitScratch& split_scratch();
