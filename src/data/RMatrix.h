// Read-only view of a column-major double matrix handed in from R, with the
// per-column categorical flags and level counts.
#pragma once

#include <cstdint>
#include <vector>

struct RMatrix {
  const double* data = nullptr;       // not owned; value of (row r, col c) at c * nrow + r
  int32_t nrow = 0;
  int32_t ncol = 0;
  std::vector<int32_t> categorical;   // ncol entries; nonzero = category codes
  std::vector<int32_t> n_levels;      // ncol entries; valid codes are 1 .. n_levels
  bool empty = true;                  // true only for "no validation data"
  std::vector<float> weights;         // case weights, nrow finite and >= 0; empty: all 1
};
