/*
 * Turns malformed R arguments into R errors that name the argument, before the fit uses them. A
 * check that reads R values tests their type before it touches the data, and reports positions
 * counted from 1, as R does. The checks hold no C++ object with a destructor, since Rf_error jumps
 * straight out of them. The narrowing copy does allocate one, so it tests nothing itself and
 * relies on type and length having been checked.
 */
#include "bridge/arguments.h"

#include <cmath>

#include "data/matrix_values.h"
#include "data/r_runtime.h"

Matrix_Shape double_matrix_shape(SEXP x, const char* name) {
  if (TYPEOF(x) != REALSXP) Rf_error("`%s` must be a double matrix", name);
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  // A plain vector has no dim attribute and gives NULL here, so the type is tested before the
  // length and the two reads below.
  if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2) {
    Rf_error("`%s` must be a matrix (with two dimensions)", name);
  }
  return Matrix_Shape{INTEGER(dim)[0], INTEGER(dim)[1]};
}

void check_finite_responses(SEXP y, int32_t n, const char* name) {
  if (TYPEOF(y) != REALSXP) Rf_error("`%s` must be a double vector", name);
  if (XLENGTH(y) < n) {
    Rf_error("`%s` has %lld values but its data matrix has %d rows", name,
             static_cast<long long>(XLENGTH(y)), n);
  }
  const double* v = REAL(y);
  for (int32_t i = 0; i < n; ++i) {
    // The narrowed value is tested, not the double: 1e39 is finite in `y` but overflows to
    // infinity as a float.
    if (std::isfinite(static_cast<float>(v[i]))) continue;
    // NA is itself a NaN, so it must be told apart first.
    const char* what = R_IsNA(v[i])        ? "NA"
                       : std::isnan(v[i])  ? "NaN"
                       : std::isinf(v[i])  ? "infinite"
                                           : "too large for single precision";
    Rf_error("`%s` must hold finite responses; element %d is %s", name, i + 1, what);
  }
}

void check_table_responses(SEXP y, const RMatrix& X, const Response_Scale& scale,
                           const char* name) {
  if (TYPEOF(y) != REALSXP) Rf_error("`%s` must be a double vector", name);
  const double* v = REAL(y);
  const R_xlen_t n = XLENGTH(y);
  // An empty matrix has no rows to look up, so any double vector passes.
  const int32_t rows = X.empty ? 0 : X.nrow;
  for (int32_t r = 0; r < rows; ++r) {
    const int64_t at = scale.by_table_row ? source_row(X, r) : r;
    // Must precede the read of v[at]: with 10 values, at = 10 stops here and is reported as row
    // 11.
    if (at >= n) {
      Rf_error("`%s` has %lld values but its data use row %lld", name, static_cast<long long>(n),
               static_cast<long long>(at + 1));
    }
    if (!std::isfinite(scale.narrow(v[at]))) {
      Rf_error("`%s` must hold finite responses; element %lld is not (on the model's scale)",
               name, static_cast<long long>(at + 1));
    }
  }
}

std::vector<float> narrowed(SEXP y, int32_t n) {
  std::vector<float> out(n);
  if (n > 0) {
    const double* v = REAL(y);
    for (int32_t i = 0; i < n; ++i) out[i] = static_cast<float>(v[i]);
  }
  return out;
}

void check_feature_settings(const Boost_Params& params, const RMatrix& data) {
  const std::size_t n = params.monotone.size();
  if (n == 0) return;
  if (n != static_cast<std::size_t>(data.ncol)) {
    Rf_error("`params_ptr` holds monotone constraints for %lld features but the data have %d",
             static_cast<long long>(n), data.ncol);
  }
  for (int32_t f = 0; f < data.ncol; ++f) {
    if (params.monotone[f] != 0 && data.categorical[f] != 0) {
      Rf_error("feature %d is categorical: a monotone constraint needs an order", f + 1);
    }
  }
}
