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

// The one-pass partition: a row going right at the front index is swapped
// with the row at the back index, which is examined next.
template <typename GoesLeft>
int32_t partition_one_pass(const GoesLeft& goes_left_row, int32_t* rows, int32_t n_rows) {
  int32_t i = 0;
  int32_t j = n_rows - 1;
  while (i <= j) {
    const int32_t r = rows[i];
    if (goes_left_row(r)) {
      ++i;
    } else {
      rows[i] = rows[j];
      rows[j] = r;
      --j;
    }
  }
  return i;
}

}  // namespace

int32_t partition_rows(const BestSplit& split, const int32_t* bin, int32_t* rows,
                       int32_t n_rows, int32_t n_threads) {
  const int32_t teams = threads_for(n_rows, kRowsPerThread, n_threads);
  if (teams > 1) {
    return partition_in_blocks([&](int32_t r) { return goes_left(split, bin[r]); }, rows, n_rows,
                               kRowBlock, teams);
  }
  // The kind of split is fixed for the whole node, so the numeric rule is
  // applied without asking each row.
  if (!split.is_categorical) {
    const int32_t split_bin = split.split_bin;
    const bool na_left = split.na_left;
    return partition_one_pass(
        [&](int32_t r) { return bin_goes_left(bin[r], split_bin, na_left); }, rows, n_rows);
  }
  return partition_one_pass([&](int32_t r) { return goes_left(split, bin[r]); }, rows, n_rows);
}
