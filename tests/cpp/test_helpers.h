// Small builders shared by the core tests.
#pragma once

#include <vector>

#include "data/RMatrix.h"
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
