// Read-only view of a column-major double matrix handed in from R, with the
// per-column categorical flags and level counts; or of some rows of a
// feature table read in place.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "data/encode_columns.h"

struct RMatrix {
  const double* data = nullptr;       // not owned; value of (row r, col c) at c * nrow + r
  int32_t nrow = 0;
  int32_t ncol = 0;
  std::vector<int32_t> categorical;   // ncol entries; nonzero = category codes
  std::vector<int32_t> n_levels;      // ncol entries; valid codes are 1 .. n_levels
  bool empty = true;                  // true only for "no validation data"
  std::vector<float> weights;         // case weights, nrow finite and >= 0; empty: all 1
  // Without `data`: the values are those of `table`, whose row rows[r] is
  // row r here (row r itself when `rows` is empty). Views of one table share
  // it, so row subsets (held-out rows, folds) copy no value.
  std::shared_ptr<const Column_Table> table;
  std::vector<int32_t> rows;
};
