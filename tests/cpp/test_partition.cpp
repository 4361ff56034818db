#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "grow/BestSplit.h"
#include "grow/block_partition.h"
#include "grow/split_scan.h"

namespace {

// The blocked partition must leave the rows in exactly the order of the
// one-pass partition, for any mix of directions, block size and threads.
TEST(Partition, BlocksAndThreadsGiveTheOnePassOrder) {
  std::mt19937 gen(7);
  BestSplit split;
  split.split_bin = 1;  // bin 0 goes left, bin 1 right
  for (int32_t n : {1, 2, 3, 5, 8, 17, 100, 1000}) {
    for (double p_left : {0.0, 0.1, 0.5, 0.9, 1.0}) {
      std::bernoulli_distribution goes_left(p_left);
      std::vector<int32_t> bin(static_cast<std::size_t>(n) * 2);
      for (int32_t& b : bin) b = goes_left(gen) ? 0 : 1;
      // Rows are a scrambled subset of 0 .. 2n-1, as a node holds them.
      std::vector<int32_t> start(bin.size());
      std::iota(start.begin(), start.end(), 0);
      std::shuffle(start.begin(), start.end(), gen);
      start.resize(n);
      std::vector<int32_t> expected = start;
      const int32_t n_left = partition_rows(split, bin.data(), expected.data(), n, 1);
      for (int64_t block : {1, 2, 7, 64, 4096}) {
        if (block < 7 && n > 100) continue;  // hundreds of tiny blocks add nothing
        for (int32_t threads : {1, 2, 3}) {
          std::vector<int32_t> rows = start;
          const int32_t got = partition_in_blocks(
              [&](int32_t r) { return bin[r] == 0; }, rows.data(), n, block, threads);
          ASSERT_EQ(got, n_left) << n << " " << p_left << " " << block;
          ASSERT_EQ(rows, expected) << n << " " << p_left << " " << block << " " << threads;
        }
      }
    }
  }
}

}  // namespace
