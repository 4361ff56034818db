#include "boost/split_rule.h"
#include "grow/block_partition.h"
#include "grow/split_scan.h"

namespace {

// A node's partition goes parallel from this many rows per thread. Alone, a
// node of 60 000 rows took 0.55 ms on two threads against 0.97 ms on one.
// A region's start waits for the other thread to wake; with threads that
// spun while waiting (OpenMP's), on a busy machine it waited for a core,
// and parallel partitions from 16 000 rows per thread made a two-thread fit
// slower there, so the size was 65 536; waiting threads now sleep. Blocks
// are small enough to balance a few of them over the threads.
constexpr int64_t kRowsPerThread = 1 << 14;
constexpr int64_t kRowBlock = 1 << 12;

// Rows by their code in the split's feature, `code[r * stride]` (bin + 1,
// 0 for missing).
template <typename Code>
int32_t partition_codes(const BestSplit& split, const Code* code, std::size_t stride,
                        int32_t* rows, int32_t n_rows, int32_t n_threads) {
  const int32_t teams = threads_for(n_rows, kRowsPerThread, n_threads);
  PartitionScratch& scratch = split_scratch().partition;
  // The kind of split is fixed for the whole node, so the numeric rule is
  // applied without asking each row.
  if (!split.is_categorical) {
    const int32_t split_bin = split.split_bin;
    const bool na_left = split.na_left;
    return partition_in_blocks(
        [=](int32_t r) {
          return bin_goes_left(static_cast<int32_t>(code[static_cast<std::size_t>(r) * stride]) - 1,
                               split_bin, na_left);
        },
        rows, n_rows, kRowBlock, teams, scratch);
  }
  const std::vector<uint64_t>& bits = split.category_bits;
  const int32_t n_categories = split.n_categories;
  const bool na_left = split.na_left;
  return partition_in_blocks(
      [&](int32_t r) {
        return code_goes_left(bits, n_categories, na_left,
                              static_cast<int32_t>(code[static_cast<std::size_t>(r) * stride]));
      },
      rows, n_rows, kRowBlock, teams, scratch);
}

}  // namespace

int32_t partition_rows(const BestSplit& split, const TrainHist& hist, int32_t* rows,
                       int32_t n_rows, int32_t n_threads) {
  const RowBins& bins = hist.row_bins;
  const std::size_t stride = static_cast<std::size_t>(hist.ncol);
  const std::size_t f = static_cast<std::size_t>(split.feature);
  switch (bins.width) {
    case 1:
      return partition_codes(split, bins.codes8.data() + f, stride, rows, n_rows, n_threads);
    case 2:
      return partition_codes(split, bins.codes16.data() + f, stride, rows, n_rows, n_threads);
    default:
      return partition_codes(split, bins.codes32.data() + f, stride, rows, n_rows, n_threads);
  }
}
