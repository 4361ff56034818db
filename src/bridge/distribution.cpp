#include <climits>
#include <cstddef>

#include "bridge/arguments.h"
#include "bridge/call_failure.h"
#include "bridge/routines.h"
#include "bridge/threads.h"
#include "data/huge_pages.h"
#include "select/discrete_distribution.h"
#include "select/quantile_distribution.h"

namespace {

// The numbers of a support vector before its points.
constexpr int kSupportHeader = 10;

// Both routines' checks of the levels and of the values; they raise R errors
// before any C++ object is owned.
void check_grid(const Matrix_Shape& shape, SEXP grid) {
  if (TYPEOF(grid) != REALSXP || XLENGTH(grid) != shape.ncol || shape.ncol < 2) {
    Rf_error("`grid` must be a double vector of one level per column of `pred` (at least 2)");
  }
}

// The values per row: all of `values`, or with `paired` each row's share.
R_xlen_t values_per_row(const Matrix_Shape& shape, SEXP values, bool paired) {
  const std::size_t n = static_cast<std::size_t>(shape.nrow);
  const R_xlen_t length = XLENGTH(values);
  if (paired && n > 0 && length % static_cast<R_xlen_t>(n) != 0) {
    Rf_error("`values` must hold a whole number of values per row");
  }
  const R_xlen_t m = paired ? (n == 0 ? 0 : length / static_cast<R_xlen_t>(n)) : length;
  if (m > INT_MAX) Rf_error("at most %d values per row are supported", INT_MAX);
  return m;
}

}  // namespace

// One view of the predicted distributions of the rows of `pred` (n x K,
// non-decreasing rows) at the levels `grid`, with the tail indices `tails`
// (lower, upper) and optionally a smoothing share, the first elements of
// `tails`. `values` holds m values shared by every row, or with `per_row` an
// n x m matrix; `view` is 0 quantile, 1 CDF, 2 log density, 3 CRPS, 4 the
// smoothing kernel's half-width. Returns the n x m matrix.
extern "C" SEXP C_distribution(SEXP pred, SEXP grid, SEXP tails, SEXP values, SEXP per_row,
                               SEXP view) {
  const Matrix_Shape shape = double_matrix_shape(pred, "pred");
  check_grid(shape, grid);
  if (TYPEOF(tails) != REALSXP || (XLENGTH(tails) != 2 && XLENGTH(tails) != 3)) {
    Rf_error("`shape` must be a double vector of two tail indices and optionally a smoothing share");
  }
  if (TYPEOF(values) != REALSXP) Rf_error("`values` must be a double vector");
  const bool paired = Rf_asLogical(per_row) == TRUE;
  const int code = Rf_asInteger(view);
  if (code < 0 || code > 4) Rf_error("`view` must be 0, 1, 2, 3 or 4");
  const std::size_t n = static_cast<std::size_t>(shape.nrow);
  const R_xlen_t m = values_per_row(shape, values, paired);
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

// The same views of the distribution with point masses that `support`
// describes: a double vector (kind, origin, spacing, starts at origin, floor,
// ceiling, tolerance, share, the two levels of the atoms' spread or NaN, then
// the points of a finite support or the atoms); kind 0 is a lattice, 1
// finitely many points, 2 atoms of a continuous response. `view` is 0
// quantile, 1 CDF, 2 log density of the continuous part, 3 CRPS, 5 mass, 6 log
// score (log mass at a support point).
extern "C" SEXP C_discrete_distribution(SEXP pred, SEXP grid, SEXP tails, SEXP values,
                                        SEXP per_row, SEXP view, SEXP support) {
  const Matrix_Shape shape = double_matrix_shape(pred, "pred");
  check_grid(shape, grid);
  if (TYPEOF(tails) != REALSXP || XLENGTH(tails) != 2) {
    Rf_error("`tails` must be a double vector of two tail indices");
  }
  if (TYPEOF(values) != REALSXP) Rf_error("`values` must be a double vector");
  if (TYPEOF(support) != REALSXP || XLENGTH(support) < kSupportHeader) {
    Rf_error("`support` must be a double vector of at least %d numbers", kSupportHeader);
  }
  const bool paired = Rf_asLogical(per_row) == TRUE;
  const int code = Rf_asInteger(view);
  if (code < 0 || code > 6 || code == 4) Rf_error("`view` must be 0, 1, 2, 3, 5 or 6");
  const double* s = REAL(support);
  const double kind = s[0];
  if (!(kind == 0.0 || kind == 1.0 || kind == 2.0)) Rf_error("`support` must start with a kind of 0, 1 or 2");
  const std::size_t n = static_cast<std::size_t>(shape.nrow);
  const R_xlen_t m = values_per_row(shape, values, paired);
  const int32_t n_threads = call_threads();

  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, shape.nrow, static_cast<int>(m)));
  Distribution_Rows rows{REAL(pred), n, static_cast<std::size_t>(shape.ncol), REAL(grid),
                         REAL(tails)[0], REAL(tails)[1], 0.0};
  Discrete_Support described;
  described.kind = static_cast<Support_Kind>(static_cast<int32_t>(kind));
  described.origin = s[1];
  described.spacing = s[2];
  described.starts_at_origin = s[3] != 0.0;
  described.floor = s[4] != 0.0;
  described.ceiling = s[5] != 0.0;
  described.tolerance = s[6];
  described.share = s[7];
  described.spread_low = s[8];
  described.spread_high = s[9];
  described.points = XLENGTH(support) > kSupportHeader ? s + kSupportHeader : nullptr;
  described.m = static_cast<std::size_t>(XLENGTH(support) - kSupportHeader);
  const double* points = REAL(values);
  double* result = REAL(out);
  return guarded_call(1, [&] {
    discrete_view(rows, described, static_cast<Discrete_View>(code), points,
                  static_cast<std::size_t>(m), paired, result, n_threads);
    return out;
  });
}
