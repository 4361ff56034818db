// Small builders shared by the core tests.
#pragma once

#include <vector>

#include "data/RMatrix.h"
#include "data/TrainHist.h"
#include "data/r_runtime.h"

// A column-major matrix view over `values` (which must outlive it).
inline RMatrix make_matrix(const std::vector<double>& values, int nrow, int ncol,
                           std::vector<int> categorical = {}, std::vector<int> n_levels = {}) {
  RMatrix m;
  m.data = values.data();
  m.nrow = nrow;
  m.ncol = ncol;
  m.categorical = categorical.empty() ? std::vector<int32_t>(ncol, 0)
                                      : std::vector<int32_t>(categorical.begin(), categorical.end());
  m.n_levels = n_levels.empty() ? std::vector<int32_t>(ncol, 0)
                                : std::vector<int32_t>(n_levels.begin(), n_levels.end());
  m.empty = false;
  return m;
}

// Every row's bin of feature f (-1 for missing), read from the row codes.
inline std::vector<int32_t> feature_bins(const TrainHist& h, int32_t f) {
  std::vector<int32_t> out(static_cast<std::size_t>(h.nrow));
  for (int32_t r = 0; r < h.nrow; ++r) out[r] = h.bin(f, r);
  return out;
}
