// The row partition of a node, in passes over blocks of rows that threads can
// share, with exactly the order the one-pass partition gives.
//
// The one-pass partition walks a front index i and a back index j: a row
// going left at i stays; a row going right at i is swapped with the row at j,
// which is examined next. With nL rows going left, let R1 < R2 < ... be the
// positions below nL of rows going right and L1 > L2 > ... the positions from
// nL on of rows going left (P of each). The walk leaves:
//   - a left row below nL where it was, and the row from L_k at R_k;
//   - a right row at y > nL at y - 1;
//   - at L_k - 1 (k = 0 .. P, with L_0 = n): the row from R_{k+1}, or for
//     k = P the row from nL (when L_P - 1 >= nL).
//
// Walking would branch on every row's direction (half of them mispredicted
// on a balanced split) and each step's bin read would wait for the previous
// step's. Here the directions are read first, in a loop whose reads do not
// depend on each other, and every later pass moves rows by the rule above
// without a branch on a direction, so the passes can also be shared out.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "data/parallel.h"

// Working arrays of a partition; reused from node to node, never shrunk.
struct PartitionScratch {
  std::vector<uint8_t> left;          // each row's direction, 1 for left
  std::vector<int64_t> lefts_before;  // left rows before each block
  std::vector<int32_t> low;           // R_1, R_2, ..., then a junk slot per block
  std::vector<int32_t> high;          // L_1, L_2, ..., then a junk slot per block
  std::vector<int32_t> ends;          // the row after each shifted run
};

// Partitions rows[0 .. n-1] by goes_left(row), in blocks of `block` rows on
// up to `n_threads` threads; returns the number of rows going left. The
// result is the one-pass partition's, whatever the block size and threads.
template <typename GoesLeft>
int32_t partition_in_blocks(const GoesLeft& goes_left, int32_t* rows, int32_t n, int64_t block,
                            int32_t n_threads, PartitionScratch& scratch) {
  if (n <= 0) return 0;
  const int64_t n_blocks = (n + block - 1) / block;
  auto block_end = [&](int64_t b) { return (b + 1) * block < n ? (b + 1) * block : n; };
  const std::size_t size = static_cast<std::size_t>(n);
  if (scratch.left.size() < size) scratch.left.resize(size);
  if (scratch.lefts_before.size() < static_cast<std::size_t>(n_blocks) + 1) {
    scratch.lefts_before.resize(static_cast<std::size_t>(n_blocks) + 1);
  }
  uint8_t* left = scratch.left.data();
  int64_t* lefts_before = scratch.lefts_before.data();

  // Pass 1: the direction of every row, and the left rows per block.
  // Bounds and pointers are copied into locals first: a byte store may alias
  // anything, so the compiler would otherwise reload them on every row.
  parallel_for(n_blocks, n_threads, [&](int64_t b) {
    const GoesLeft row_goes_left = goes_left;
    const int32_t* const from = rows;
    uint8_t* const to = left;
    const int64_t end = block_end(b);
    int64_t count = 0;
    for (int64_t y = b * block; y < end; ++y) {
      const uint8_t l = row_goes_left(from[y]) ? 1 : 0;
      to[y] = l;
      count += l;
    }
    lefts_before[b + 1] = count;
  });
  lefts_before[0] = 0;
  for (int64_t b = 0; b < n_blocks; ++b) lefts_before[b + 1] += lefts_before[b];
  const int64_t n_left = lefts_before[n_blocks];
  if (n_left == n) return static_cast<int32_t>(n_left);
  // P from the left rows below nL, counted in the block holding position nL.
  int64_t p = 0;
  {
    const int64_t b = n_left / block;
    int64_t lefts = lefts_before[b];
    for (int64_t y = b * block; y < n_left; ++y) lefts += left[y];
    p = n_left - lefts;
  }

  // Pass 2: R_k into low[k - 1] and L_k into high[k - 1]. Every row writes
  // its position, a row that is neither into its block's junk slot, so that
  // no block writes into another's slots and no write waits on a branch.
  const std::size_t slots = static_cast<std::size_t>(p + n_blocks);
  if (scratch.low.size() < slots) scratch.low.resize(slots);
  if (scratch.high.size() < slots) scratch.high.resize(slots);
  int32_t* low = scratch.low.data();
  int32_t* high = scratch.high.data();
  parallel_for(n_blocks, n_threads, [&](int64_t b) {
    const uint8_t* const left_of = left;
    int32_t* const low_slots = low;
    int32_t* const high_slots = high;
    const int64_t n_low = n_left;
    const int64_t junk = p + b;
    int64_t lefts = lefts_before[b];
    const int64_t end = block_end(b);
    const int64_t mid = end < n_low ? end : n_low;
    int64_t y = b * block;
    // The slot is chosen by a mask, since a compiler may turn a choice
    // between two indices back into a branch.
    for (; y < mid; ++y) {
      const int64_t l = left_of[y];
      low_slots[junk + ((y - lefts - junk) & (l - 1))] = static_cast<int32_t>(y);
      lefts += l;
    }
    for (; y < end; ++y) {
      const int64_t l = left_of[y];
      high_slots[junk + ((n_low - lefts - 1 - junk) & -l)] = static_cast<int32_t>(y);
      lefts += l;
    }
  });

  // Pass 3: the row from L_k goes to R_k; R_k's row is kept in low[k - 1].
  // Every k touches its own two positions, one below nL and one above.
  parallel_blocks(p, block, n_threads, [&](int64_t begin, int64_t end) {
    for (int64_t k = begin; k < end; ++k) {
      const int32_t to = low[k];
      const int32_t moved = rows[to];
      rows[to] = rows[high[k]];
      low[k] = moved;
    }
  });

  // Pass 4: from nL on, rows move down by one. Each run first keeps the row
  // after its end, which the next run overwrites.
  const int32_t at_n_left = rows[n_left];
  const int64_t shifted = n - n_left - 1;
  const int64_t n_runs = (shifted + block - 1) / block;
  if (scratch.ends.size() < static_cast<std::size_t>(n_runs)) {
    scratch.ends.resize(static_cast<std::size_t>(n_runs));
  }
  int32_t* ends = scratch.ends.data();
  for (int64_t c = 0; c < n_runs; ++c) {
    const int64_t end = n_left + ((c + 1) * block < shifted ? (c + 1) * block : shifted);
    ends[c] = rows[end];
  }
  parallel_for(n_runs, n_threads, [&](int64_t c) {
    const int64_t begin = n_left + c * block;
    const int64_t end = n_left + ((c + 1) * block < shifted ? (c + 1) * block : shifted);
    std::memmove(rows + begin, rows + begin + 1,
                 static_cast<std::size_t>(end - begin - 1) * sizeof(int32_t));
    rows[end - 1] = ends[c];
  });

  // Pass 5: the end and every L_k - 1 take R_{k+1}'s row, the last of them
  // the row from nL.
  rows[n - 1] = p > 0 ? low[0] : at_n_left;
  parallel_blocks(p, block, n_threads, [&](int64_t begin, int64_t end) {
    for (int64_t k = begin; k < end; ++k) {
      const int32_t to = high[k] - 1;
      if (to >= n_left) rows[to] = k + 1 < p ? low[k + 1] : at_n_left;
    }
  });
  return static_cast<int32_t>(n_left);
}
