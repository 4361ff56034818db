// Picking rows out of a column-major double matrix, as R's x[rows, ] does,
// a column per thread at a time.
#pragma once

#include <cstdint>

// Writes rows[0 .. n - 1] (0-based) of `data` (nrow x ncol, column-major)
// into `out` (n x ncol, column-major), on up to `n_threads` threads.
void gather_rows(const double* data, int64_t nrow, int32_t ncol, const int32_t* rows, int64_t n,
                 double* out, int32_t n_threads);
