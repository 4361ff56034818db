#include <cstddef>
#include <cstdint>
#include <vector>

#include "bridge/arguments.h"
#include "bridge/call_failure.h"
#include "bridge/column_table.h"
#include "bridge/routines.h"
#include "bridge/threads.h"
#include "data/encode_columns.h"
#include "data/gather_rows.h"
#include "data/huge_pages.h"

// The table (bridge/column_table.h) as the nrow x p double matrix the trees
// read.
extern "C" SEXP C_encode_columns(SEXP columns, SEXP index, SEXP offsets, SEXP lookups,
                                 SEXP nrow) {
  const int32_t n = check_column_table(columns, index, offsets, lookups, nrow, true);
  const R_xlen_t p = Rf_isNull(index) ? XLENGTH(columns) : XLENGTH(index);
  const int32_t n_threads = call_threads();
  SEXP result = PROTECT(Rf_allocMatrix(REALSXP, n, static_cast<int>(p)));
  double* out = REAL(result);
  advise_huge_pages(out, static_cast<std::size_t>(XLENGTH(result)) * sizeof(double));
  return guarded_call(1, [&] {
    const Column_Table table = column_table(columns, index, offsets, lookups, n);
    encode_columns(table.columns, n, table.na, table.int_na, out, n_threads);
    return result;
  });
}

// x[rows, , drop = FALSE] of an encoded matrix, for `rows` 1-based row
// numbers (a split of the training rows, the rows a tail is estimated from).
extern "C" SEXP C_take_rows(SEXP X, SEXP rows) {
  const Matrix_Shape shape = double_matrix_shape(X, "X");
  if (TYPEOF(rows) != INTSXP) Rf_error("`rows` must be an integer vector");
  const R_xlen_t n = XLENGTH(rows);
  const int* picked = INTEGER(rows);
  for (R_xlen_t k = 0; k < n; ++k) {
    if (picked[k] == NA_INTEGER || picked[k] < 1 || picked[k] > shape.nrow) {
      Rf_error("`rows` must hold row numbers of `X` (1 .. %d)", shape.nrow);
    }
  }
  if (n > 2147483647) Rf_error("`rows` may hold at most 2^31 - 1 rows");
  const int32_t n_threads = call_threads();
  SEXP result = PROTECT(Rf_allocMatrix(REALSXP, static_cast<int>(n), shape.ncol));
  double* out = REAL(result);
  advise_huge_pages(out, static_cast<std::size_t>(XLENGTH(result)) * sizeof(double));
  const double* values = REAL(X);
  return guarded_call(1, [&] {
    // 0-based, as the copy reads them.
    std::vector<int32_t> zero_based(static_cast<std::size_t>(n));
    for (R_xlen_t k = 0; k < n; ++k) zero_based[static_cast<std::size_t>(k)] = picked[k] - 1;
    gather_rows(values, shape.nrow, shape.ncol, zero_based.data(), n, out, n_threads);
    return result;
  });
}
