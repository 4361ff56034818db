#include <cstdint>

#include "boost/round_losses.h"
#include "bridge/arguments.h"
#include "bridge/call_failure.h"
#include "bridge/handles.h"
#include "bridge/routines.h"
#include "bridge/threads.h"

// The summed loss of every round of a model on the rows of `X` (a double
// matrix or a data handle, whose own case weights are not read; responses
// `y` on the model's scale, case weights `weights` or NULL), by group: `groups`
// holds one id in 1 .. n_groups per row, `levels` the model's levels. A
// T x n_groups matrix (boost/round_losses.h).
extern "C" SEXP C_model_round_losses(SEXP model_ptr, SEXP X, SEXP y, SEXP weights, SEXP groups,
                                     SEXP n_groups, SEXP levels) {
  const Trained_Model* model = model_from_handle(model_ptr, "model_ptr");
  const RMatrix* view = nullptr;
  int32_t n = 0;
  int32_t ncol = 0;
  if (TYPEOF(X) == EXTPTRSXP) {
    view = data_matrix_from_handle(X, "X");
    n = view->empty ? 0 : view->nrow;
    ncol = view->empty ? model->n_features : view->ncol;
  } else {
    const Matrix_Shape shape = double_matrix_shape(X, "X");
    n = shape.nrow;
    ncol = shape.ncol;
  }
  if (ncol < model->n_features) {
    Rf_error("`X` has %d columns but the model was trained on %d", ncol, model->n_features);
  }
  if (TYPEOF(y) != REALSXP || XLENGTH(y) != n) Rf_error("`y` must be a double vector of one value per row of `X`");
  if (!Rf_isNull(weights) && (TYPEOF(weights) != REALSXP || XLENGTH(weights) != n)) {
    Rf_error("`weights` must be NULL or a double vector of one value per row of `X`");
  }
  const int G = Rf_asInteger(n_groups);
  if (G == NA_INTEGER || G < 1) Rf_error("`n_groups` must be a whole number of 1 or more");
  if (TYPEOF(groups) != INTSXP || XLENGTH(groups) != n) {
    Rf_error("`groups` must be an integer vector of one id per row of `X`");
  }
  if (TYPEOF(levels) != REALSXP || XLENGTH(levels) != model->n_targets) {
    Rf_error("`levels` must be a double vector of the model's %d levels", model->n_targets);
  }
  const int* ids = INTEGER(groups);
  // The ids as the core reads them (from 0), in R's transient memory.
  auto* group = reinterpret_cast<int32_t*>(R_alloc(n > 0 ? n : 1, sizeof(int32_t)));
  for (int32_t i = 0; i < n; ++i) {
    if (ids[i] == NA_INTEGER || ids[i] < 1 || ids[i] > G) Rf_error("`groups` must hold ids from 1 to `n_groups`");
    group[i] = ids[i] - 1;
  }
  const int32_t n_threads = call_threads();
  SEXP result = PROTECT(Rf_allocMatrix(REALSXP, model->n_trees, G));
  const Round_Rows rows{view == nullptr ? REAL(X) : nullptr, view, n, REAL(y), Rf_isNull(weights) ? nullptr : REAL(weights), group,
                        G, REAL(levels)};
  double* out = REAL(result);
  return guarded_call(1, [&] {
    round_losses(*model, rows, out, n_threads);
    return result;
  });
}
