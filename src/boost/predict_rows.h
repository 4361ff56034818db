// Prediction of the K levels of new rows with a trained model.
#pragma once

#include <cstdint>

#include "boost/Tree.h"

// Writes the predictions of the n rows of the column-major matrix `x` into
// `out` (n x K, column k at k * n): each entry is its base value, then one
// single-precision leaf contribution per tree in tree order, summed in
// double. `leaf_of` and `weight_of` are scratch of n entries each. Rows are
// shared out over up to `n_threads` threads; each entry's sum is the same.
void predict_rows(const Trained_Model& model, const double* x, int32_t n, double* out,
                  int32_t* leaf_of, float* weight_of, int32_t n_threads = 1);
