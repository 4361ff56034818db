#include <cstddef>
#include <vector>

#include "select/likelihood.h"

void isotonic_rows(const std::vector<float>& in, int n, int K, std::vector<float>& out) {
  const std::size_t rows = n > 0 ? static_cast<std::size_t>(n) : 0;
  const std::size_t levels = K > 0 ? static_cast<std::size_t>(K) : 0;
  out.resize(rows * levels);
  if (rows == 0 || levels == 0) return;

  // Scratch reused by every row; the block stack starts empty for each row.
  std::vector<float> row(levels);
  std::vector<float> block_mean(levels);
  std::vector<int> block_count(levels);

  for (std::size_t i = 0; i < rows; ++i) {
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
}
