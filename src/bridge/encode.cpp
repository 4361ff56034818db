#include <cmath>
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
  const int32_t n = check_column_table(columns, index, offsets, lookups, nrow);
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

// The smallest and largest finite value of every column of a double or
// integer matrix (a 2 x ncol double matrix; NA where a column has none), as
// range() of the column's finite values gives them: the first finite value
// seeds both, and only a strictly smaller or larger one replaces it. One
// pass over the matrix, without a copy of any column.
extern "C" SEXP C_finite_ranges(SEXP x) {
  if ((TYPEOF(x) != REALSXP && TYPEOF(x) != INTSXP) || !Rf_isMatrix(x)) {
    Rf_error("`x` must be a double or integer matrix");
  }
  const R_xlen_t nrow = Rf_nrows(x);
  const int ncol = Rf_ncols(x);
  SEXP result = PROTECT(Rf_allocMatrix(REALSXP, 2, ncol));
  double* out = REAL(result);
  for (int c = 0; c < ncol; ++c) {
    double low = NA_REAL, high = NA_REAL;
    bool seen = false;
    for (R_xlen_t r = 0; r < nrow; ++r) {
      double v;
      if (TYPEOF(x) == REALSXP) {
        v = REAL(x)[static_cast<R_xlen_t>(c) * nrow + r];
        if (!std::isfinite(v)) continue;
      } else {
        const int i = INTEGER(x)[static_cast<R_xlen_t>(c) * nrow + r];
        if (i == NA_INTEGER) continue;
        v = static_cast<double>(i);
      }
      if (!seen) {
        low = high = v;
        seen = true;
      } else {
        if (v < low) low = v;
        if (v > high) high = v;
      }
    }
    out[2 * c] = low;
    out[2 * c + 1] = high;
  }
  UNPROTECT(1);
  return result;
}
