#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "boost/split_rule.h"
#include "data/TrainHist.h"
#include "grow/BestSplit.h"
#include "grow/block_partition.h"
#include "grow/split_scan.h"
#include "one_pass_partition.h"

namespace {

// Rows a scrambled subset of 0 .. 2n-1, as a node holds them.
std::vector<int32_t> scrambled_rows(int32_t n, std::mt19937& gen) {
  std::vector<int32_t> rows(static_cast<std::size_t>(n) * 2);
  std::iota(rows.begin(), rows.end(), 0);
  std::shuffle(rows.begin(), rows.end(), gen);
  rows.resize(n);
  return rows;
}

// A binning of three features whose second has the given bins (codes bin +
// 1 in `width` bytes), the others random codes.
TrainHist hist_with_codes(const std::vector<int32_t>& bin, int32_t width, std::mt19937& gen) {
  TrainHist h;
  h.nrow = static_cast<int32_t>(bin.size());
  h.ncol = 3;
  h.row_bins.width = width;
  const std::size_t size = bin.size() * 3;
  h.row_bins.codes8.resize(width == 1 ? size : 0);
  h.row_bins.codes16.resize(width == 2 ? size : 0);
  h.row_bins.codes32.resize(width == 4 ? size : 0);
  for (std::size_t r = 0; r < bin.size(); ++r) {
    for (std::size_t f = 0; f < 3; ++f) {
      const uint32_t code = f == 1 ? static_cast<uint32_t>(bin[r] + 1) : gen() % 200;
      const std::size_t at = r * 3 + f;
      if (width == 1) h.row_bins.codes8[at] = static_cast<uint8_t>(code);
      if (width == 2) h.row_bins.codes16[at] = static_cast<uint16_t>(code);
      if (width == 4) h.row_bins.codes32[at] = code;
    }
  }
  return h;
}

// partition_rows on one thread gives the one-pass order for numeric splits
// (missing rows either way) and categorical ones, at every mix of
// directions; sizes go up and down so the reused scratch is exercised.
TEST(Partition, SerialGivesTheOnePassOrder) {
  std::mt19937 gen(11);
  for (int32_t n : {0, 1, 2, 3, 4, 7, 64, 1000, 5, 20000, 33, 2}) {
    for (double p_left : {0.0, 0.03, 0.5, 0.97, 1.0}) {
      for (int kind = 0; kind < 3; ++kind) {
        BestSplit split;
        std::vector<int32_t> bin(static_cast<std::size_t>(n) * 2);
        std::bernoulli_distribution left(p_left);
        std::bernoulli_distribution missing(0.1);
        if (kind < 2) {
          // Bin 0 goes left, 1 right, -1 (missing) the na_left way.
          split.split_bin = 1;
          split.na_left = kind == 0;
          for (int32_t& b : bin) b = missing(gen) ? -1 : (left(gen) ? 0 : 1);
        } else {
          // Five levels, the odd ones left; code 0 (missing) goes right.
          split.is_categorical = true;
          split.n_categories = 5;
          split.na_left = false;
          split.category_bits.assign(category_words(5), 0);
          for (int32_t v : {1, 3, 5}) set_category_bit(split.category_bits, v);
          for (int32_t& b : bin) {
            b = missing(gen) ? -1 : (left(gen) ? 2 * static_cast<int32_t>(gen() % 3)
                                               : 1 + 2 * static_cast<int32_t>(gen() % 2));
          }
        }
        const auto goes_left = [&](int32_t r) {
          return split.is_categorical
                     ? code_goes_left(split.category_bits, split.n_categories, split.na_left,
                                      code_of_bin(bin[r]))
                     : bin_goes_left(bin[r], split.split_bin, split.na_left);
        };
        std::vector<int32_t> expected = scrambled_rows(n, gen);
        const std::vector<int32_t> start = expected;
        const int32_t n_left = one_pass_partition(goes_left, expected.data(), n);
        // The split's feature is the second of three, in codes of every width.
        split.feature = 1;
        for (int32_t width : {1, 2, 4}) {
          const TrainHist hist = hist_with_codes(bin, width, gen);
          std::vector<int32_t> rows = start;
          ASSERT_EQ(partition_rows(split, hist, rows.data(), n, 1), n_left)
              << n << " " << p_left << " " << kind << " " << width;
          ASSERT_EQ(rows, expected) << n << " " << p_left << " " << kind << " " << width;
        }
      }
    }
  }
}

// The blocked partition must leave the rows in exactly the order of the
// one-pass partition, for any mix of directions, block size and threads.
TEST(Partition, BlocksAndThreadsGiveTheOnePassOrder) {
  std::mt19937 gen(7);
  PartitionScratch scratch;  // reused, as the grower does
  for (int32_t n : {1, 2, 3, 5, 8, 17, 100, 1000}) {
    for (double p_left : {0.0, 0.1, 0.5, 0.9, 1.0}) {
      std::bernoulli_distribution goes_left(p_left);
      std::vector<int32_t> bin(static_cast<std::size_t>(n) * 2);
      for (int32_t& b : bin) b = goes_left(gen) ? 0 : 1;
      const auto row_goes_left = [&](int32_t r) { return bin[r] == 0; };
      const std::vector<int32_t> start = scrambled_rows(n, gen);
      std::vector<int32_t> expected = start;
      const int32_t n_left = one_pass_partition(row_goes_left, expected.data(), n);
      for (int64_t block : {1, 2, 7, 64, 4096}) {
        if (block < 7 && n > 100) continue;  // hundreds of tiny blocks add nothing
        for (int32_t threads : {1, 2, 3}) {
          std::vector<int32_t> rows = start;
          const int32_t got =
              partition_in_blocks(row_goes_left, rows.data(), n, block, threads, scratch);
          ASSERT_EQ(got, n_left) << n << " " << p_left << " " << block;
          ASSERT_EQ(rows, expected) << n << " " << p_left << " " << block << " " << threads;
        }
      }
    }
  }
}

}  // namespace
