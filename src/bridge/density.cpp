/*
 * Evaluates conditional densities for the rows of a prediction matrix at the points `y`. Arguments
 * are checked and the n x m result is allocated while an R error can still jump out harmlessly;
 * conditional_density then writes into that matrix under guarded_call.
 */
#include <climits>
#include <cstddef>

#include "bridge/arguments.h"
#include "bridge/call_failure.h"
#include "bridge/routines.h"
#include "bridge/threads.h"
#include "data/huge_pages.h"
#include "select/conditional_density.h"

extern "C" SEXP predict_cde_pgb_cpp(SEXP pred, SEXP grid, SEXP y, SEXP h) {
  const Matrix_Shape shape = double_matrix_shape(pred, "pred");
  const int n = shape.nrow;
  const int K = shape.ncol;
  if (TYPEOF(grid) != REALSXP) Rf_error("`grid` must be a double vector");
  if (XLENGTH(grid) < 1) Rf_error("`grid` must hold at least one level");
  if (XLENGTH(grid) != K) {
    Rf_error("`grid` must hold one level per column of `pred` (%d), not %lld", K,
             static_cast<long long>(XLENGTH(grid)));
  }
  if (TYPEOF(y) != REALSXP) Rf_error("`y` must be a double vector");
  // The length becomes the result's column count, which Rf_allocMatrix takes as an int.
  if (XLENGTH(y) > INT_MAX) Rf_error("`y` may hold at most %d values", INT_MAX);
  const int m = static_cast<int>(XLENGTH(y));
  const double bandwidth = Rf_asReal(h);
  const int32_t n_threads = call_threads();

  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, n, m));
  // R's accessors are called here, before the threaded work, which gets plain pointers.
  const double* pred_values = REAL(pred);
  const double* levels = REAL(grid);
  const double* points = REAL(y);
  double* density = REAL(out);
  advise_huge_pages(density, static_cast<std::size_t>(XLENGTH(out)) * sizeof(double));
  // The 1 stands for the PROTECT of `out`, which guarded_call releases on success and on failure.
  return guarded_call(1, [&] {
    conditional_density(pred_values, static_cast<std::size_t>(n), static_cast<std::size_t>(K),
                        levels, points, static_cast<std::size_t>(m), bandwidth, density,
                        n_threads);
    return out;
  });
}
