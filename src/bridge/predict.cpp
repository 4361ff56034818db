#include <cstdint>
#include <cstring>

#include "boost/Tree.h"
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

  const int32_t K = model->n_targets;
  SEXP result = PROTECT(Rf_allocMatrix(REALSXP, n, K));
  double* out = REAL(result);
  for (int32_t k = 0; k < K; ++k) {
    double* column = out + static_cast<R_xlen_t>(k) * n;
    for (int32_t j = 0; j < n; ++j) column[j] = static_cast<double>(model->base_values[k]);
  }

  // Per tree, every row is routed once; then its leaf's values are added
  // column by column. Transient R memory: nothing here can leak.
  auto* leaf_of = reinterpret_cast<int32_t*>(R_alloc(n, sizeof(int32_t)));
  auto* weight_of = reinterpret_cast<float*>(R_alloc(n, sizeof(float)));
  if (n > 0) {
    std::memset(leaf_of, 0, sizeof(int32_t) * n);
    std::memset(weight_of, 0, sizeof(float) * n);
  }
  const double* x = REAL(X);
  const float rate = model->learning_rate;
  for (int32_t t = 0; t < model->n_trees; ++t) {
    const Tree& tree = *model->trees[t];
    for (int32_t j = 0; j < n; ++j) {
      leaf_of[j] = route_row(tree, x, n, j);
      weight_of[j] = tree.nodes[leaf_of[j]].leaf_weight;
    }
    for (int32_t k = 0; k < K; ++k) {
      double* column = out + static_cast<R_xlen_t>(k) * n;
      for (int32_t j = 0; j < n; ++j) {
        const TreeNode& leaf = tree.nodes[leaf_of[j]];
        if (!leaf_contributes(leaf, K)) continue;
        column[j] += static_cast<double>(leaf_contribution(weight_of[j], leaf.leaf_values[k], rate));
      }
    }
  }
  UNPROTECT(1);
  return result;
}
