// Feature contributions of predictions (boost/tree_shap.h) for R.
#include <cstdint>

#include "boost/tree_shap.h"
#include "bridge/arguments.h"
#include "bridge/call_failure.h"
#include "bridge/handles.h"
#include "bridge/routines.h"
#include "bridge/threads.h"

// The n x (p + 1) x K array of contributions of the rows of `X`, the bias in
// the last column of each level; on the model's scale, before any ordering.
extern "C" SEXP C_pgb_contributions(SEXP model_ptr, SEXP X) {
  const Trained_Model* model = model_from_handle(model_ptr, "model_ptr");
  const Matrix_Shape shape = double_matrix_shape(X, "X");
  const int32_t n = shape.nrow;
  if (shape.ncol < model->n_features) {
    Rf_error("`X` has %d columns but the model was trained on %d", shape.ncol, model->n_features);
  }
  const int32_t trees = model->n_trees;
  if (!model_has_covers(*model, trees)) {
    Rf_error("the model keeps no training weight per node, which contributions need: it was "
             "saved by an earlier version of veltrask; refit it");
  }
  const double cells = static_cast<double>(n) * (model->n_features + 1.0) * model->n_targets;
  if (cells >= 4503599627370496.0) Rf_error("too many contributions for one array");
  const int32_t n_threads = call_threads();
  SEXP dim = PROTECT(Rf_allocVector(INTSXP, 3));
  INTEGER(dim)[0] = n;
  INTEGER(dim)[1] = model->n_features + 1;
  INTEGER(dim)[2] = model->n_targets;
  SEXP result = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(cells)));
  Rf_setAttrib(result, R_DimSymbol, dim);
  const double* values = REAL(X);
  double* out = REAL(result);
  return guarded_call(2, [&] {
    const Shap_Model shap = shap_model(*model, trees);
    const int32_t chunk = contribution_chunk_rows(shap, n_threads);
    for (int32_t begin = 0; begin < n; begin += chunk) {
      check_user_interrupt();
      const int32_t end = n - begin > chunk ? begin + chunk : n;
      feature_contributions(shap, values, n, begin, end, out, n_threads);
    }
    return result;
  });
}
