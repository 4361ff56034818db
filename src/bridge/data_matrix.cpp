#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "bridge/arguments.h"
#include "bridge/call_failure.h"
#include "bridge/column_table.h"
#include "bridge/handles.h"
#include "bridge/limits.h"
#include "bridge/routines.h"
#include "data/RMatrix.h"
#include "data/matrix_values.h"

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

// A data matrix over every row of a feature table read in place
// (bridge/column_table.h): no value is copied. The handle keeps the table's
// R objects alive.
extern "C" SEXP C_table_data(SEXP columns, SEXP index, SEXP offsets, SEXP lookups, SEXP nrow,
                             SEXP categorical, SEXP n_levels) {
  const int32_t n = check_column_table(columns, index, offsets, lookups, nrow);
  const R_xlen_t p = Rf_isNull(index) ? XLENGTH(columns) : XLENGTH(index);
  if (p > 2147483647) Rf_error("the table has too many columns");
  const int32_t ncol = static_cast<int32_t>(p);
  check_column_info(categorical, ncol, "categorical");
  check_column_info(n_levels, ncol, "n_levels");
  for (int32_t c = 0; c < ncol; ++c) {
    if (INTEGER(categorical)[c] != 0 && INTEGER(n_levels)[c] > kMaxLevelsLimit) {
      Rf_error("column %d has %d levels; at most %d are supported", c + 1, INTEGER(n_levels)[c],
               kMaxLevelsLimit);
    }
  }
  SEXP kept = PROTECT(Rf_allocVector(VECSXP, 4));
  SET_VECTOR_ELT(kept, 0, columns);
  SET_VECTOR_ELT(kept, 1, index);
  SET_VECTOR_ELT(kept, 2, offsets);
  SET_VECTOR_ELT(kept, 3, lookups);
  SEXP handle = make_data_matrix_handle(kept);
  return guarded_call(2, [&] {
    auto record = std::make_unique<RMatrix>();
    record->table = std::make_shared<const Column_Table>(
        column_table(columns, index, offsets, lookups, n));
    record->nrow = n;
    record->ncol = ncol;
    record->categorical.assign(INTEGER(categorical), INTEGER(categorical) + ncol);
    record->n_levels.assign(INTEGER(n_levels), INTEGER(n_levels) + ncol);
    record->empty = false;
    attach_record(handle, std::move(record));
    return handle;
  });
}

// A data matrix of some rows of another, `rows` (1-based, in that order),
// reading its values where it reads them: held-out rows, folds and other row
// subsets copy no value. Case weights come along with their rows.
extern "C" SEXP C_data_rows(SEXP data_ptr, SEXP rows) {
  const RMatrix* base = data_matrix_from_handle(data_ptr, "data_ptr");
  if (base->empty) Rf_error("`data_ptr` holds no data to take rows of");
  if (TYPEOF(rows) != INTSXP) Rf_error("`rows` must be an integer vector");
  const R_xlen_t n = XLENGTH(rows);
  if (n > 2147483647) Rf_error("`rows` may hold at most 2^31 - 1 rows");
  const int* picked = INTEGER(rows);
  for (R_xlen_t k = 0; k < n; ++k) {
    if (picked[k] == NA_INTEGER || picked[k] < 1 || picked[k] > base->nrow) {
      Rf_error("`rows` must hold row numbers of the data (1 .. %d)", base->nrow);
    }
  }
  // The view keeps the base handle alive, and with it whatever the base reads.
  SEXP handle = make_data_matrix_handle(data_ptr);
  return guarded_call(1, [&] {
    std::vector<int32_t> zero_based(static_cast<std::size_t>(n));
    for (R_xlen_t k = 0; k < n; ++k) zero_based[static_cast<std::size_t>(k)] = picked[k] - 1;
    auto record = std::make_unique<RMatrix>(
        row_view(*base, zero_based.data(), static_cast<int32_t>(n)));
    attach_record(handle, std::move(record));
    return handle;
  });
}
