// What the R side checks of a fit: the starting values and any non-finite
// number in a trained model, and a digest of the bytes that stand for the
// fields of a saved fit.
#include <cstdint>
#include <cstdio>
#include <string>

#include "boost/Tree.h"
#include "boost/model_io.h"
#include "bridge/call_failure.h"
#include "bridge/handles.h"
#include "bridge/routines.h"
#include "data/fnv1a.h"

// list(base = the K starting values, problem = "" or where the first NaN or
// infinity of the model is).
extern "C" SEXP C_model_values(SEXP model_ptr) {
  const Trained_Model* model = model_from_handle(model_ptr, "model_ptr");
  char problem[512] = "";
  guarded_call(0, [&] {
    std::snprintf(problem, sizeof problem, "%s", first_non_finite(*model).c_str());
    return 0;
  });
  const int32_t K = static_cast<int32_t>(model->base_values.size());
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(names, 0, Rf_mkChar("base"));
  SET_STRING_ELT(names, 1, Rf_mkChar("problem"));
  Rf_setAttrib(out, R_NamesSymbol, names);
  SEXP base = Rf_allocVector(REALSXP, K);
  SET_VECTOR_ELT(out, 0, base);
  for (int32_t k = 0; k < K; ++k) REAL(base)[k] = model->base_values[k];
  SET_VECTOR_ELT(out, 1, Rf_mkString(problem));
  UNPROTECT(2);
  return out;
}

// The 64-bit FNV-1a of a raw vector, as 16 hexadecimal digits.
extern "C" SEXP C_bytes_digest(SEXP bytes) {
  if (TYPEOF(bytes) != RAWSXP) Rf_error("`bytes` must be a raw vector");
  const uint64_t h = fnv1a_64(RAW(bytes), static_cast<size_t>(XLENGTH(bytes)));
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return Rf_mkString(hex);
}
