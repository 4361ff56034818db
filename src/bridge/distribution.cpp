#include <climits>
#include <cstddef>

#include "bridge/arguments.h"
#include "bridge/call_failure.h"
#include "bridge/routines.h"
#include "bridge/threads.h"
#include "data/huge_pages.h"
#include "select/quantile_distribution.h"

// One view of the predicted distributions of the rows of `pred` (n x K,
// non-decreasing rows) at the levels `grid`, with the tail indices `tails`
// (lower, upper) and optionally a smoothing share, the first elements of
// `tails`. `values` holds m values shared by every row, or with `per_row` an
// n x m matrix; `view` is 0 quantile, 1 CDF, 2 log density, 3 CRPS, 4 the
// smoothing kernel's half-width. Returns the n x m matrix.
extern "C" SEXP C_distribution(SEXP pred, SEXP grid, SEXP tails, SEXP values, SEXP per_row,
                               SEXP view) {
  const Matrix_Shape shape = double_matrix_shape(pred, "pred");
  if (TYPEOF(grid) != REALSXP || XLENGTH(grid) != shape.ncol || shape.ncol < 2) {
    Rf_error("`grid` must be a double vector of one level per column of `pred` (at least 2)");
  }
  if (TYPEOF(tails) != REALSXP || (XLENGTH(tails) != 2 && XLENGTH(tails) != 3)) {
    Rf_error("`shape` must be a double vector of two tail indices and optionally a smoothing share");
  }
  if (TYPEOF(values) != REALSXP) Rf_error("`values` must be a double vector");
  const bool paired = Rf_asLogical(per_row) == TRUE;
  const int code = Rf_asInteger(view);
  if (code < 0 || code > 4) Rf_error("`view` must be 0, 1, 2, 3 or 4");
  const std::size_t n = static_cast<std::size_t>(shape.nrow);
  const R_xlen_t length = XLENGTH(values);
  if (paired && n > 0 && length % static_cast<R_xlen_t>(n) != 0) {
    Rf_error("`values` must hold a whole number of values per row");
  }
  const R_xlen_t m = paired ? (n == 0 ? 0 : length / static_cast<R_xlen_t>(n)) : length;
  if (m > INT_MAX) Rf_error("at most %d values per row are supported", INT_MAX);
  const int32_t n_threads = call_threads();

  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, shape.nrow, static_cast<int>(m)));
  advise_huge_pages(REAL(out), static_cast<std::size_t>(XLENGTH(out)) * sizeof(double));
  Distribution_Rows rows{REAL(pred), n, static_cast<std::size_t>(shape.ncol), REAL(grid),
                         REAL(tails)[0], REAL(tails)[1], XLENGTH(tails) == 3 ? REAL(tails)[2] : 0.0};
  const double* points = REAL(values);
  double* result = REAL(out);
  return guarded_call(1, [&] {
    distribution_view(rows, static_cast<Distribution_View>(code), points,
                      static_cast<std::size_t>(m), paired, result, n_threads);
    return out;
  });
}
