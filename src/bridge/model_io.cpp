// Saving and restoring trained models as raw vectors, and a plain listing of
// their trees for inspection from R.
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "boost/Tree.h"
#include "boost/model_io.h"
#include "boost/split_rule.h"
#include "bridge/call_failure.h"
#include "bridge/handles.h"
#include "bridge/routines.h"

// No length is passed to write_model, so the size measured first must cover all it writes. The
// first argument of guarded_call matches the objects protected so far: 0 before `out` exists, 1
// after.
extern "C" SEXP C_model_serialize(SEXP model_ptr) {
  const Trained_Model* model = model_from_handle(model_ptr, "model_ptr");
  const size_t size = guarded_call(0, [&] { return model_byte_size(*model); });
  // Allocated while no C++ object exists, then written in place.
  SEXP out = PROTECT(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(size)));
  uint8_t* bytes = RAW(out);
  return guarded_call(1, [&] {
    write_model(*model, bytes);
    return out;
  });
}

extern "C" SEXP C_model_deserialize(SEXP bytes) {
  // The type is checked first because RAW may only be used on a raw vector.
  if (TYPEOF(bytes) != RAWSXP) Rf_error("`bytes` must be a raw vector");
  const uint8_t* image = RAW(bytes);
  const size_t size = static_cast<size_t>(XLENGTH(bytes));
  // The empty handle is made before the guard, so the model is never alive while R allocates it.
  // If reading the bytes throws, no record has been attached and R never receives the handle.
  SEXP handle = make_model_handle();
  return guarded_call(1, [&] {
    attach_record(handle, std::make_unique<Trained_Model>(deserialize_model(image, size)));
    return handle;
  });
}

extern "C" SEXP C_model_info(SEXP model_ptr) {
  // A handle restored from a saved session has a null address; NULL tells R
  // to rebuild it from the saved bytes.
  if (TYPEOF(model_ptr) == EXTPTRSXP && R_ExternalPtrAddr(model_ptr) == nullptr) {
    return R_NilValue;
  }
  const Trained_Model* model = model_from_handle(model_ptr, "model_ptr");
  SEXP out = PROTECT(Rf_allocVector(INTSXP, 3));
  // The vector carries no names, so the order targets, features, trees is what the R side has to
  // rely on.
  INTEGER(out)[0] = model->n_targets;
  INTEGER(out)[1] = model->n_features;
  INTEGER(out)[2] = model->n_trees;
  UNPROTECT(1);
  return out;
}

namespace {

const char* const kTreeColumns[] = {"tree",          "node",       "left",    "right",
                                    "feature",       "threshold",  "categorical",
                                    "categories",    "na_left",    "leaf_weight",
                                    "leaf_values",   "cover"};
constexpr int kNumTreeColumns = sizeof kTreeColumns / sizeof kTreeColumns[0];

// Codes whose bit is set: the categories a node sends left.
SEXP left_codes(const TreeNode& node) {
  // Counts first, then fills, because an R vector needs its length up front. With 5 categories and
  // the bits of 2 and 5 set, n is 2 and the result is c(2, 5), in ascending order.
  int32_t n = 0;
  for (int32_t c = 1; c <= node.n_categories; ++c) {
    if (category_bit(node.category_bits, c)) ++n;
  }
  // Returned without protection, so the caller must store it in a protected object before
  // allocating again.
  SEXP codes = Rf_allocVector(INTSXP, n);
  int32_t j = 0;
  for (int32_t c = 1; c <= node.n_categories; ++c) {
    if (category_bit(node.category_bits, c)) INTEGER(codes)[j++] = c;
  }
  return codes;
}

}  // namespace

// Columns of one row per node (indices 1-based, NA where they do not apply).
// Only R objects are made here, so an R error cannot skip a destructor.
extern "C" SEXP C_model_trees(SEXP model_ptr) {
  const Trained_Model* model = model_from_handle(model_ptr, "model_ptr");
  R_xlen_t total = 0;
  for (int32_t t = 0; t < model->n_trees; ++t) total += model->trees[t]->nodes.size();

  SEXP out = PROTECT(Rf_allocVector(VECSXP, kNumTreeColumns));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, kNumTreeColumns));
  const SEXPTYPE types[] = {INTSXP, INTSXP, INTSXP, INTSXP, INTSXP,  REALSXP,
                            LGLSXP, VECSXP, LGLSXP, REALSXP, VECSXP, REALSXP};
  for (int i = 0; i < kNumTreeColumns; ++i) {
    SET_STRING_ELT(names, i, Rf_mkChar(kTreeColumns[i]));
    SET_VECTOR_ELT(out, i, Rf_allocVector(types[i], total));
  }
  Rf_setAttrib(out, R_NamesSymbol, names);
  int* tree_col = INTEGER(VECTOR_ELT(out, 0));
  int* node_col = INTEGER(VECTOR_ELT(out, 1));
  int* left_col = INTEGER(VECTOR_ELT(out, 2));
  int* right_col = INTEGER(VECTOR_ELT(out, 3));
  int* feature_col = INTEGER(VECTOR_ELT(out, 4));
  double* threshold_col = REAL(VECTOR_ELT(out, 5));
  int* categorical_col = LOGICAL(VECTOR_ELT(out, 6));
  SEXP categories_col = VECTOR_ELT(out, 7);
  int* na_left_col = LOGICAL(VECTOR_ELT(out, 8));
  double* weight_col = REAL(VECTOR_ELT(out, 9));
  SEXP values_col = VECTOR_ELT(out, 10);
  double* cover_col = REAL(VECTOR_ELT(out, 11));

  R_xlen_t row = 0;
  for (int32_t t = 0; t < model->n_trees; ++t) {
    const Tree& tree = *model->trees[t];
    const int32_t n_nodes = static_cast<int32_t>(tree.nodes.size());
    for (int32_t i = 0; i < n_nodes; ++i, ++row) {
      const TreeNode& node = tree.nodes[i];
      const bool leaf = node.is_leaf();
      tree_col[row] = t + 1;
      node_col[row] = i + 1;
      left_col[row] = leaf ? NA_INTEGER : node.left + 1;
      right_col[row] = leaf ? NA_INTEGER : node.right + 1;
      feature_col[row] = leaf ? NA_INTEGER : node.feature + 1;
      threshold_col[row] = leaf || node.is_categorical ? NA_REAL : node.threshold;
      categorical_col[row] = leaf ? NA_LOGICAL : node.is_categorical;
      if (!leaf && node.is_categorical) SET_VECTOR_ELT(categories_col, row, left_codes(node));
      na_left_col[row] = leaf ? NA_LOGICAL : node.na_left;
      weight_col[row] = node.leaf_weight;
      SEXP values = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(node.leaf_values.size()));
      SET_VECTOR_ELT(values_col, row, values);
      for (size_t k = 0; k < node.leaf_values.size(); ++k) REAL(values)[k] = node.leaf_values[k];
      // A model saved before covers were kept has none.
      cover_col[row] = tree.cover.size() == tree.nodes.size() ? tree.cover[i] : NA_REAL;
    }
  }
  UNPROTECT(2);
  return out;
}
