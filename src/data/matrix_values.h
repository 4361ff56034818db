// The values of a data matrix as the trees read them, whether it holds a
// double matrix or is a view of some rows of a table read in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "data/RMatrix.h"
#include "data/encode_columns.h"

// The row of the table (or of the matrix) that row `r` of `X` is.
inline int64_t source_row(const RMatrix& X, int32_t r) {
  return X.rows.empty() ? r : X.rows[static_cast<std::size_t>(r)];
}

// The value of row `r` in column `c`: what route_row reads.
inline double matrix_value(const RMatrix& X, int32_t c, int32_t r) {
  if (X.data != nullptr) {
    return X.data[static_cast<std::size_t>(c) * static_cast<std::size_t>(X.nrow) +
                  static_cast<std::size_t>(r)];
  }
  const Column_Table& t = *X.table;
  return encoded_value(t.columns[static_cast<std::size_t>(c)], source_row(X, r), t.na, t.int_na);
}

// Column c's values of rows begin .. begin + count - 1 of `X`, into `out`.
void column_block(const RMatrix& X, int32_t c, int32_t begin, int32_t count, double* out);

// Rows begin .. begin + count - 1 of every column of `X`, into `out` (count x
// ncol, column-major).
void matrix_block(const RMatrix& X, int32_t begin, int32_t count, double* out);

// The table whose rows `X`'s rows are: its own, or one over its matrix
// (whose columns keep a NaN that is not NA, as route_row reads it).
std::shared_ptr<const Column_Table> table_of(const RMatrix& X);

// A view of rows rows[0 .. n - 1] (0-based, in that order) of `X`: the same
// columns, read where X reads them, with the rows' case weights.
RMatrix row_view(const RMatrix& X, const int32_t* rows, int32_t n);
