/*
 * Builds the R list a fit returns in two steps: new_result_list makes the named frame before
 * training, and store_results copies losses, targets and the way the fit ended into it afterwards.
 */
#include "bridge/fit_result.h"

#include <string_view>

SEXP new_result_list(bool with_stop, std::initializer_list<const char*> extra) {
  const int n = (with_stop ? 4 : 3) + static_cast<int>(extra.size());
  SEXP result = PROTECT(Rf_allocVector(VECSXP, n));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, n));
  SET_STRING_ELT(names, 0, Rf_mkChar("loss"));
  SET_STRING_ELT(names, 1, Rf_mkChar("model_ptr"));
  SET_STRING_ELT(names, 2, Rf_mkChar("targets"));
  // With `with_stop` and three extras, as in C_mpi_fit, "stop" takes place 3 and the extras 4 to
  // 6; without it the extras start at 3.
  int at = 3;
  if (with_stop) SET_STRING_ELT(names, at++, Rf_mkChar("stop"));
  for (const char* name : extra) SET_STRING_ELT(names, at++, Rf_mkChar(name));
  Rf_setAttrib(result, R_NamesSymbol, names);
  UNPROTECT(2);
  return result;
}

void store_results(void* data) {
  const auto* out = static_cast<const Fit_Output*>(data);
  const Boosting_Model& model = *out->model;
  const int32_t K = model.params->n_targets;

  SEXP loss = Rf_allocMatrix(REALSXP, K, out->n_trees);
  SET_VECTOR_ELT(out->result, 0, loss);  // reachable from the result from now on
  double* l = REAL(loss);
  // Widened before multiplying, so the product is not formed in 32 bits. R stores matrices by
  // column: with K = 3, values 0 to 2 fill the first.
  const R_xlen_t n_loss = static_cast<R_xlen_t>(K) * out->n_trees;
  for (R_xlen_t i = 0; i < n_loss; ++i) l[i] = model.loss_by_level[i];

  SEXP targets = Rf_allocVector(REALSXP, K);
  SET_VECTOR_ELT(out->result, 2, targets);
  for (int32_t k = 0; k < K; ++k) REAL(targets)[k] = model.targets[k];

  // The rounds run, and 1 when the relative-gain rule (not patience, not
  // the round limit) ended them.
  SEXP names = Rf_getAttrib(out->result, R_NamesSymbol);
  // The length is tested first so that place 3 is read only if it exists; an extra may sit there
  // instead of "stop".
  if (Rf_xlength(out->result) > 3 && std::string_view(CHAR(STRING_ELT(names, 3))) == "stop") {
    SEXP stop = Rf_allocVector(INTSXP, 2);
    SET_VECTOR_ELT(out->result, 3, stop);
    INTEGER(stop)[0] = model.rounds_done;
    INTEGER(stop)[1] = model.stalled ? 1 : 0;
  }
}
