#include <cmath>
#include <cstdint>
#include <memory>

#include "bridge/arguments.h"
#include "bridge/call_failure.h"
#include "bridge/handles.h"
#include "bridge/limits.h"
#include "bridge/routines.h"
#include "data/RMatrix.h"

namespace {

void check_column_info(SEXP v, int32_t ncol, const char* name) {
  if (TYPEOF(v) != INTSXP) Rf_error("`%s` must be an integer vector", name);
  if (XLENGTH(v) < ncol) Rf_error("`%s` must have one entry per column of `X` (%d)", name, ncol);
}

}  // namespace

extern "C" SEXP C_data_matrix(SEXP X, SEXP categorical, SEXP n_levels) {
  const bool empty = Rf_isNull(X);
  int32_t nrow = 0, ncol = 0;
  if (!empty) {
    const Matrix_Shape shape = double_matrix_shape(X, "X");
    nrow = shape.nrow;
    ncol = shape.ncol;
    if (static_cast<double>(nrow) * ncol >= 2147483648.0) {
      Rf_error("`X` has %d x %d values; at most 2^31 - 1 values are supported", nrow, ncol);
    }
    check_column_info(categorical, ncol, "categorical");
    check_column_info(n_levels, ncol, "n_levels");
    for (int32_t c = 0; c < ncol; ++c) {
      if (INTEGER(categorical)[c] != 0 && INTEGER(n_levels)[c] > kMaxLevelsLimit) {
        Rf_error("column %d has %d levels; at most %d are supported", c + 1,
                 INTEGER(n_levels)[c], kMaxLevelsLimit);
      }
    }
  }

  // REAL() may have to allocate (an ALTREP vector expands on first access),
  // and an R error must not skip the record's destructor: take it first.
  const double* values = empty ? nullptr : REAL(X);
  SEXP handle = make_data_matrix_handle(X);
  return guarded_call(1, [&] {
    auto record = std::make_unique<RMatrix>();
    if (!empty) {
      const int* cat = INTEGER(categorical);
      const int* lev = INTEGER(n_levels);
      record->data = values;
      record->nrow = nrow;
      record->ncol = ncol;
      record->categorical.assign(cat, cat + ncol);
      record->n_levels.assign(lev, lev + ncol);
      record->empty = false;
    }
    attach_record(handle, std::move(record));
    return handle;
  });
}

// A copy of a data matrix with case weights: the same values (the new handle
// keeps the same R matrix alive) and one weight per row.
extern "C" SEXP C_data_weights(SEXP data_ptr, SEXP weights) {
  const RMatrix* base = data_matrix_from_handle(data_ptr, "data_ptr");
  if (base->empty) Rf_error("`data_ptr` holds no data to weight");
  if (TYPEOF(weights) != REALSXP || XLENGTH(weights) != base->nrow) {
    Rf_error("`weights` must be a double vector with one entry per row (%d)", base->nrow);
  }
  const double* w = REAL(weights);
  for (int32_t r = 0; r < base->nrow; ++r) {
    if (!(w[r] >= 0.0 && w[r] <= 1e30)) {  // NaN fails too; float keeps it finite
      Rf_error("`weights` must be non-negative and at most 1e30 (row %d)", r + 1);
    }
  }
  SEXP handle = make_data_matrix_handle(R_ExternalPtrProtected(data_ptr));
  return guarded_call(1, [&] {
    auto record = std::make_unique<RMatrix>(*base);
    record->weights.assign(w, w + base->nrow);
    attach_record(handle, std::move(record));
    return handle;
  });
}
