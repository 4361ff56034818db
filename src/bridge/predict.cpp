#include <cstdint>

#include "boost/predict_rows.h"
#include "bridge/handles.h"
#include "bridge/routines.h"

extern "C" SEXP C_pgb_predict(SEXP model_ptr, SEXP X) {
  const Trained_Model* model = model_from_handle(model_ptr, "model_ptr");
  if (TYPEOF(X) != REALSXP) Rf_error("`X` must be a double matrix");
  SEXP dim = Rf_getAttrib(X, R_DimSymbol);
  if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2) {
    Rf_error("`X` must be a matrix (with two dimensions)");
  }
  const int32_t n = INTEGER(dim)[0];
  const int32_t ncol = INTEGER(dim)[1];
  if (ncol < model->n_features) {
    Rf_error("`X` has %d columns but the model was trained on %d", ncol, model->n_features);
  }
  if (static_cast<double>(n) * ncol >= 2147483648.0) {
    Rf_error("`X` has %d x %d values; at most 2^31 - 1 values are supported", n, ncol);
  }

  SEXP result = PROTECT(Rf_allocMatrix(REALSXP, n, model->n_targets));
  // Scratch from R's transient memory: the routine owns no C++ heap object.
  auto* leaf_of = reinterpret_cast<int32_t*>(R_alloc(n, sizeof(int32_t)));
  auto* weight_of = reinterpret_cast<float*>(R_alloc(n, sizeof(float)));
  predict_rows(*model, REAL(X), n, REAL(result), leaf_of, weight_of);
  UNPROTECT(1);
  return result;
}
