// The row partition of a node done in passes over blocks of rows, so that
// threads can share it, with exactly the order the one-pass partition gives.
//
// The one-pass partition (partition_rows.cpp) walks a front index i and a
// back index j: a row going left at i stays; a row going right at i is
// swapped with the row at j, which is examined next. With nL rows going
// left, let R1 < R2 < ... be the positions below nL of rows going right and
// L1 > L2 > ... the positions from nL on of rows going left (P of each). The
// walk leaves:
//   - a left row below nL where it was, and the row from L_k at R_k;
//   - a right row at y > nL at y - 1;
//   - at L_k - 1 (k = 0 .. P, with L_0 = n): the row from R_{k+1}, or for
//     k = P the row from nL (when L_P - 1 >= nL).
// Every output position is written once, so each block writes its part.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "data/parallel.h"

// Partitions rows[0 .. n-1] by goes_left(row), in blocks of `block` rows on
// up to `n_threads` threads; returns the number of rows going left. The
// result is the one-pass partition's, whatever the block size and threads.
template <typename GoesLeft>
int32_t partition_in_blocks(const GoesLeft& goes_left, int32_t* rows, int32_t n, int64_t block,
                            int32_t n_threads) {
  if (n <= 0) return 0;
  const int64_t n_blocks = (n + block - 1) / block;
  auto block_end = [&](int64_t b) { return (b + 1) * block < n ? (b + 1) * block : n; };
  std::vector<char> left(static_cast<std::size_t>(n));
  std::vector<int64_t> lefts_before(static_cast<std::size_t>(n_blocks) + 1, 0);

  // Pass 1: the direction of every row, and the left rows per block.
  parallel_for(n_blocks, n_threads, [&](int64_t b) {
    int64_t count = 0;
    for (int64_t y = b * block; y < block_end(b); ++y) {
      const bool l = goes_left(rows[y]);
      left[y] = l;
      count += l;
    }
    lefts_before[b + 1] = count;
  });
  for (int64_t b = 0; b < n_blocks; ++b) lefts_before[b + 1] += lefts_before[b];
  const int64_t n_left = lefts_before[n_blocks];

  // Pass 2: positions of the right rows below nL (ascending) and of the left
  // rows from nL on (descending).
  const std::size_t most = static_cast<std::size_t>(n_left < n - n_left ? n_left : n - n_left);
  std::vector<int32_t> right_low(most);
  std::vector<int32_t> left_high(most);
  parallel_for(n_blocks, n_threads, [&](int64_t b) {
    int64_t lefts = lefts_before[b];
    for (int64_t y = b * block; y < block_end(b); ++y) {
      if (y < n_left) {
        if (!left[y]) right_low[y - lefts] = static_cast<int32_t>(y);
      } else if (left[y]) {
        left_high[n_left - lefts - 1] = static_cast<int32_t>(y);
      }
      lefts += left[y];
    }
  });
  // Lefts below nL, hence P, from the block holding position nL.
  int64_t p = 0;
  {
    const int64_t b = n_left / block;
    int64_t lefts = b < n_blocks ? lefts_before[b] : n_left;
    for (int64_t y = b * block; y < n_left; ++y) lefts += left[y];
    p = n_left - lefts;
  }

  // Pass 3: every output position from the rule above.
  std::vector<int32_t> out(static_cast<std::size_t>(n));
  if (n_left < n) out[n - 1] = rows[p > 0 ? right_low[0] : n_left];
  parallel_for(n_blocks, n_threads, [&](int64_t b) {
    int64_t lefts = lefts_before[b];
    for (int64_t y = b * block; y < block_end(b); ++y) {
      if (y < n_left) {
        out[y] = left[y] ? rows[y] : rows[left_high[y - lefts]];
      } else if (!left[y]) {
        if (y > n_left) out[y - 1] = rows[y];
      } else if (y > n_left) {
        const int64_t k = n_left - lefts - 1;  // this row is L_{k+1}
        out[y - 1] = rows[k + 1 < p ? right_low[k + 1] : n_left];
      }
      lefts += left[y];
    }
  });
  parallel_for(n_blocks, n_threads, [&](int64_t b) {
    std::memcpy(rows + b * block, out.data() + b * block,
                static_cast<std::size_t>(block_end(b) - b * block) * sizeof(int32_t));
  });
  return static_cast<int32_t>(n_left);
}
