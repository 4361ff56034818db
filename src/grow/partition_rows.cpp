#include <algorithm>
#include <cstring>

#include "boost/split_rule.h"
#include "grow/block_partition.h"
#include "grow/split_scan.h"

namespace {

// A node's partition goes parallel from this many rows per thread: a row
// costs a few nanoseconds (one bin code read), the blocked partition about
// three times the one-pass work, so smaller nodes stay on one thread.
constexpr int64_t kRowsPerThread = 1 << 16;
constexpr int64_t kRowBlock = 1 << 13;

bool goes_left(const BestSplit& split, int32_t bin) {
  if (split.is_categorical) {
    return code_goes_left(split.category_bits, split.n_categories, split.na_left,
                          code_of_bin(bin));
  }
  return bin_goes_left(bin, split.split_bin, split.na_left);
}

// The one-pass partition's order (block_partition.h states it) on one
// thread. Walking the rows and swapping as it goes would branch on every
// row's direction, half of them mispredicted on a balanced split, and each
// step's bin read would wait for the previous step's. Here every row's
// direction is read first into `left`, in a loop whose reads do not depend
// on each other; the positions R_k and L_k are then collected and the rows
// moved by the closed-form rule, all without a branch on a direction.
// `slots` and `left` hold at least n entries.
template <typename GoesLeft>
int32_t partition_by_slots(const GoesLeft& goes_left_row, int32_t* rows, int32_t n,
                           int32_t* slots, uint8_t* left) {
  int32_t n_left = 0;
  for (int32_t y = 0; y < n; ++y) {
    const uint8_t l = goes_left_row(rows[y]) ? 1 : 0;
    left[y] = l;
    n_left += l;
  }
  if (n_left == n) return n_left;
  // R_1 < R_2 < ... from the front of `slots`, L_1 > L_2 > ... from the back:
  // each position is written, and kept only when it is one of them.
  int32_t p = 0;
  for (int32_t y = 0; y < n_left; ++y) {
    slots[p] = y;
    p += 1 - left[y];
  }
  int32_t* high = slots + n - 1;  // L_k at high[1 - k], below it up to L_P
  {
    int32_t q = 0;
    for (int32_t y = n - 1; y >= n_left; --y) {
      high[-q] = y;
      q += left[y];
    }
  }
  // The row from L_k goes to R_k; R_k's row is kept in R_k's slot.
  for (int32_t k = 0; k < p; ++k) {
    const int32_t to = slots[k];
    const int32_t moved = rows[to];
    rows[to] = rows[high[-k]];
    slots[k] = moved;
  }
  // From n_left on, rows move down by one; the end and every L_k - 1 then
  // take R_{k+1}'s row, and the last of them the row from n_left.
  const int32_t at_n_left = rows[n_left];
  std::memmove(rows + n_left, rows + n_left + 1,
               static_cast<std::size_t>(n - n_left - 1) * sizeof(int32_t));
  rows[n - 1] = p > 0 ? slots[0] : at_n_left;
  for (int32_t k = 0; k < p; ++k) {
    const int32_t to = high[-k] - 1;
    if (to >= n_left) rows[to] = k + 1 < p ? slots[k + 1] : at_n_left;
  }
  return n_left;
}

}  // namespace

int32_t partition_rows(const BestSplit& split, const int32_t* bin, int32_t* rows,
                       int32_t n_rows, int32_t n_threads) {
  if (n_rows <= 0) return 0;
  const int32_t teams = threads_for(n_rows, kRowsPerThread, n_threads);
  if (teams > 1) {
    return partition_in_blocks([&](int32_t r) { return goes_left(split, bin[r]); }, rows, n_rows,
                               kRowBlock, teams);
  }
  SplitScratch& scratch = split_scratch();
  std::vector<int32_t>& slots = scratch.row_slots;
  std::vector<uint8_t>& left = scratch.row_left;
  if (slots.size() < static_cast<std::size_t>(n_rows)) {
    slots.resize(static_cast<std::size_t>(n_rows));
    left.resize(static_cast<std::size_t>(n_rows));
  }
  // The kind of split is fixed for the whole node, so the numeric rule is
  // applied without asking each row.
  if (!split.is_categorical) {
    const int32_t split_bin = split.split_bin;
    const bool na_left = split.na_left;
    return partition_by_slots([&](int32_t r) { return bin_goes_left(bin[r], split_bin, na_left); },
                              rows, n_rows, slots.data(), left.data());
  }
  return partition_by_slots([&](int32_t r) { return goes_left(split, bin[r]); }, rows, n_rows,
                            slots.data(), left.data());
}
