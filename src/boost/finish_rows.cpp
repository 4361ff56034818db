#include "boost/finish_rows.h"

#include <cmath>
#include <cstddef>

namespace {

// True when some level's quantile lies below the one before it and every
// value is a number: a comparison with a NaN leaves the row as it is.
bool row_crosses(const double* out, std::size_t stride, int32_t K, int32_t row) {
  bool crosses = false;
  for (int32_t k = 0; k < K; ++k) {
    const double v = out[row + k * stride];
    if (std::isnan(v)) return false;
    if (k > 0 && v < out[row + (k - 1) * stride]) crosses = true;
  }
  return crosses;
}

// Pool adjacent violators: a stack of blocks, each its mean and its count;
// a block below the one before it is merged into it, and the merged mean is
// (c1 * m1 + c2 * m2) / (c1 + c2), evaluated in that order.
void pool_row(double* out, std::size_t stride, int32_t K, int32_t row, double* means,
              int32_t* counts) {
  int32_t top = 0;
  for (int32_t k = 0; k < K; ++k) {
    means[top] = out[row + k * stride];
    counts[top] = 1;
    ++top;
    while (top > 1 && means[top - 2] > means[top - 1]) {
      const int32_t c1 = counts[top - 2];
      const int32_t c2 = counts[top - 1];
      means[top - 2] = (static_cast<double>(c1) * means[top - 2] +
                        static_cast<double>(c2) * means[top - 1]) /
                       static_cast<double>(c1 + c2);
      counts[top - 2] = c1 + c2;
      --top;
    }
  }
  int32_t k = 0;
  for (int32_t b = 0; b < top; ++b) {
    for (int32_t c = 0; c < counts[b]; ++c, ++k) out[row + k * stride] = means[b];
  }
}

}  // namespace

void finish_rows(const Row_Finish& finish, double* out, int32_t n, int32_t K, int32_t begin,
                 int32_t end, double* means, int32_t* counts) {
  const std::size_t stride = static_cast<std::size_t>(n);
  if (finish.monotone && K > 1) {
    for (int32_t j = begin; j < end; ++j) {
      if (row_crosses(out, stride, K, j)) pool_row(out, stride, K, j, means, counts);
    }
  }
  if (finish.rescale) {
    const double centre = finish.centre;
    const double scale = finish.scale;
    for (int32_t k = 0; k < K; ++k) {
      double* column = out + k * stride;
      for (int32_t j = begin; j < end; ++j) column[j] = centre + scale * column[j];
    }
  }
}
