// Scoring of quantile predictions: per-row isotonic smoothing across the
// levels, and the log-likelihood of the observed responses under the
// Laplace-smoothed density that a row's quantile curve describes.
#pragma once

#include <cstdint>
#include <vector>

// Makes every row of `in` (n rows at K levels, row i at level k at i + k * n)
// non-decreasing across the levels by pooling adjacent violators with unit
// weights. `out` is resized to n * K and overwritten; it may be `in` itself
// (each row is read whole before it is written).
// Rows are shared out over up to `n_threads` threads.
void isotonic_rows(const std::vector<float>& in, int n, int K, std::vector<float>& out,
                   int32_t n_threads = 1);

// Sum over the n rows of the log density of y[i] under row i of `pred` (same
// layout as above, K = levels_end - levels_begin): the level is drawn
// uniformly between the first and last level, mapped through the row's
// piecewise-linear quantile curve, and Laplace noise of scale h is added.
// Returns 0 for n <= 0; every row scores NaN when K < 2. The rows' terms may
// be formed on up to `n_threads` threads; they are summed in row order.
float smoothed_log_likelihood(const float* levels_begin, const float* levels_end,
                              const float* pred, const float* y, int n, float h,
                              int32_t n_threads = 1);
