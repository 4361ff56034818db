#include <cstdint>

#include "boost/predict_rows.h"
#include "bridge/arguments.h"
#include "bridge/call_failure.h"
#include "bridge/handles.h"
#include "bridge/routines.h"
#include "bridge/threads.h"

extern "C" SEXP C_pgb_predict(SEXP model_ptr, SEXP X) {
  const Trained_Model* model = model_from_handle(model_ptr, "model_ptr");
  const Matrix_Shape shape = double_matrix_shape(X, "X");
  const int32_t n = shape.nrow;
  const int32_t ncol = shape.ncol;
  if (ncol < model->n_features) {
    Rf_error("`X` has %d columns but the model was trained on %d", ncol, model->n_features);
  }
  if (static_cast<double>(n) * ncol >= 2147483648.0) {
    Rf_error("`X` has %d x %d values; at most 2^31 - 1 values are supported", n, ncol);
  }

  const int32_t n_threads = call_threads();

  SEXP result = PROTECT(Rf_allocMatrix(REALSXP, n, model->n_targets));
  // Scratch from R's transient memory: the routine owns no C++ heap object.
  auto* leaf_of = reinterpret_cast<int32_t*>(R_alloc(n, sizeof(int32_t)));
  auto* weight_of = reinterpret_cast<float*>(R_alloc(n, sizeof(float)));
  const double* values = REAL(X);
  double* out = REAL(result);
  // In chunks of rows, with a check for an interrupt before each.
  const int32_t chunk = prediction_chunk_rows(*model, n_threads);
  return guarded_call(1, [&] {
    for (int32_t begin = 0; begin < n; begin += chunk) {
      check_user_interrupt();
      const int32_t end = n - begin > chunk ? begin + chunk : n;
      predict_row_range(*model, values, n, begin, end, out, leaf_of, weight_of, n_threads);
    }
    return result;
  });
}
