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

// Every row's bin of a binned feature, from the bytes where those are kept.
inline std::vector<int32_t> feature_bins(const HistFeature& f) {
  if (f.code8.empty()) return f.bin;
  std::vector<int32_t> out(f.code8.size());
  for (std::size_t r = 0; r < out.size(); ++r) out[r] = static_cast<int32_t>(f.code8[r]) - 1;
  return out;
}
