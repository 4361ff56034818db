// What prediction does to each row's K fitted quantiles after the walk
// through the trees, while the row is still in cache: put them in order and
// map them back to the response's scale.
#pragma once

#include <cstdint>

struct Row_Finish {
  // Pool adjacent violators on a row whose quantiles cross (in double, as
  // the running means of the pooled blocks); a row already in order, or
  // holding a NaN, is left as it is.
  bool monotone = false;
  // Then every value becomes centre + scale * value.
  bool rescale = false;
  double centre = 0.0;
  double scale = 1.0;
};

// Finishes rows begin .. end - 1 of `out` (n x K, column k at k * n).
// `means` and `counts` are scratch of K entries each.
void finish_rows(const Row_Finish& finish, double* out, int32_t n, int32_t K, int32_t begin,
                 int32_t end, double* means, int32_t* counts);
