#include <cstddef>
#include <vector>

#include "data/parallel.h"
#include "select/likelihood.h"

namespace {

constexpr int64_t kRowBlock = 4096;
// Below this many values per thread the rows stay on one thread.
constexpr int64_t kValuesPerThread = 1 << 16;

}  // namespace

void isotonic_rows(const std::vector<float>& in, int n, int K, std::vector<float>& out,
                   int32_t n_threads) {
  const std::size_t rows = n > 0 ? static_cast<std::size_t>(n) : 0;
  const std::size_t levels = K > 0 ? static_cast<std::size_t>(K) : 0;
  out.resize(rows * levels);
  if (rows == 0 || levels == 0) return;

  // Rows are independent: threads take blocks of rows, each with its own
  // scratch, reused by every row of the block.
  const int32_t teams = threads_for(static_cast<int64_t>(rows * levels), kValuesPerThread, n_threads);
  parallel_blocks(static_cast<int64_t>(rows), kRowBlock, teams, [&](int64_t begin, int64_t end) {
    std::vector<float> row(levels);
    std::vector<float> block_mean(levels);
    std::vector<int> block_count(levels);
    for (std::size_t i = static_cast<std::size_t>(begin); i < static_cast<std::size_t>(end); ++i) {
      for (std::size_t k = 0; k < levels; ++k) row[k] = in[i + k * rows];

      std::size_t top = 0;  // number of blocks on the stack
      for (std::size_t k = 0; k < levels; ++k) {
        block_mean[top] = row[k];
        block_count[top] = 1;
        ++top;
        while (top >= 2 && block_mean[top - 2] > block_mean[top - 1]) {
          const float c1 = static_cast<float>(block_count[top - 2]);
          const float c2 = static_cast<float>(block_count[top - 1]);
          block_mean[top - 2] = (c1 * block_mean[top - 2] + c2 * block_mean[top - 1]) / (c1 + c2);
          block_count[top - 2] += block_count[top - 1];
          --top;
        }
      }

      std::size_t k = 0;
      for (std::size_t b = 0; b < top; ++b) {
        for (int c = 0; c < block_count[b]; ++c, ++k) out[i + k * rows] = block_mean[b];
      }
    }
  });
}
