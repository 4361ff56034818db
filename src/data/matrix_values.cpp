/*
 * Reads blocks of values as doubles from a dense column-major array or a table of encoded columns,
 * and builds row views over either. A non-null data pointer selects the array; otherwise the row
 * list, unless empty, maps rows to table rows. Views resolve that mapping when built, so nested
 * views still need one lookup.
 */
#include "data/matrix_values.h"

#include <cstring>

#include "data/r_runtime.h"

void column_block(const RMatrix& X, int32_t c, int32_t begin, int32_t count, double* out) {
  if (X.data != nullptr) {
    const double* column =
        X.data + static_cast<std::size_t>(c) * static_cast<std::size_t>(X.nrow) + begin;
    std::memcpy(out, column, static_cast<std::size_t>(count) * sizeof(double));
    return;
  }
  const Column_Table& t = *X.table;
  const Column_Source& source = t.columns[static_cast<std::size_t>(c)];
  if (X.rows.empty()) {
    encode_column(source, begin, count, nullptr, t.na, t.int_na, out);
  } else {
    // The list is already advanced by begin, so the start row is an unused 0: with rows {7, 4, 9,
    // 1}, begin 2 and count 2, table rows 9 and 1 are read.
    encode_column(source, 0, count, X.rows.data() + begin, t.na, t.int_na, out);
  }
}

void matrix_block(const RMatrix& X, int32_t begin, int32_t count, double* out) {
  const std::size_t n = static_cast<std::size_t>(count);
  if (X.data != nullptr) {
    for (int32_t c = 0; c < X.ncol; ++c) {
      const double* column =
          X.data + static_cast<std::size_t>(c) * static_cast<std::size_t>(X.nrow) + begin;
      double* to = out + static_cast<std::size_t>(c) * n;
      for (std::size_t i = 0; i < n; ++i) to[i] = column[i];
    }
    return;
  }
  if (X.rows.empty()) {
    encode_rows(*X.table, begin, count, out);
  } else {
    encode_listed_rows(*X.table, X.rows.data() + begin, count, out);
  }
}

std::shared_ptr<const Column_Table> table_of(const RMatrix& X) {
  if (X.data == nullptr) return X.table;
  auto table = std::make_shared<Column_Table>();
  table->na = R_NaReal;
  table->int_na = R_NaInt;
  table->columns.resize(static_cast<std::size_t>(X.ncol));
  for (int32_t c = 0; c < X.ncol; ++c) {
    Column_Source& source = table->columns[static_cast<std::size_t>(c)];
    // Points into X's array without owning it, so the array must outlive the table and its views.
    source.values = X.data + static_cast<std::size_t>(c) * static_cast<std::size_t>(X.nrow);
    source.keeps_nan = true;
  }
  return table;
}

RMatrix row_view(const RMatrix& X, const int32_t* rows, int32_t n) {
  RMatrix view;
  view.nrow = n;
  view.ncol = X.ncol;
  view.categorical = X.categorical;
  view.n_levels = X.n_levels;
  view.empty = false;
  view.table = table_of(X);
  view.rows.resize(static_cast<std::size_t>(n));
  for (int32_t k = 0; k < n; ++k) {
    // If X.rows is {5, 8, 9}, asking for {2, 0} stores {9, 5}.
    view.rows[static_cast<std::size_t>(k)] = static_cast<int32_t>(source_row(X, rows[k]));
  }
  if (!X.weights.empty()) {
    view.weights.resize(static_cast<std::size_t>(n));
    // Weights follow X's own row numbers, not the table's.
    for (int32_t k = 0; k < n; ++k) view.weights[static_cast<std::size_t>(k)] = X.weights[rows[k]];
  }
  return view;
}
