// Smoothed conditional densities from quantile predictions, in double.
#pragma once

#include <cstddef>
#include <cstdint>

// Fills `out` (n x m, column-major: row i at response r at i + r * n) with the
// density of every row at every response y[r]. Row i's predictions at the K
// levels `grid` (ascending, K >= 1) stand at pred[i + k * n]; the curve joins
// them linearly, an interval that does not rise counts as flat at its left
// value, and Laplace noise of scale h smooths it. Rows are shared out over up
// to `n_threads` threads.
void conditional_density(const double* pred, std::size_t n, std::size_t K, const double* grid,
                         const double* y, std::size_t m, double h, double* out,
                         int32_t n_threads = 1);
