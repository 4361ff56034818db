/*
 * Turns a feature table from R into raw column pointers that native code can read.
 * check_column_table must run first, outside guarded_call, because it reports faults as R errors;
 * column_table then trusts those checks and repeats none of them. It fills a vector, which can
 * throw, so it belongs inside the guarded work. The pointers lead into R's own vectors, so the R
 * objects must stay alive as long as the result is used.
 */
#include "bridge/column_table.h"

#include <cstddef>

namespace {

// Column j of the table: an element of the list, or column index[j] of the
// double matrix.
struct Table {
  // The list of columns, or the whole double matrix when `index` is not null.
  SEXP columns;
  const int* index;
  int32_t nrow;

  bool from_matrix() const { return index != nullptr; }
  SEXP column(R_xlen_t j) const { return from_matrix() ? columns : VECTOR_ELT(columns, j); }
  const double* values(R_xlen_t j) const {
    SEXP c = column(j);
    // Columns lie one after another: with 100 rows, index 3 starts at element 200. Widening before
    // the multiplication keeps the product from overflowing int.
    return from_matrix() ? REAL(c) + static_cast<R_xlen_t>(index[j] - 1) * nrow : REAL(c);
  }
};

}  // namespace

int32_t check_column_table(SEXP columns, SEXP index, SEXP offsets, SEXP lookups, SEXP nrow,
                           bool as_matrix) {
  // A NULL `index` selects the list form.
  const bool from_matrix = !Rf_isNull(index);
  if (!from_matrix && TYPEOF(columns) != VECSXP) Rf_error("`columns` must be a list");
  if (from_matrix && (TYPEOF(index) != INTSXP || TYPEOF(columns) != REALSXP ||
                      !Rf_isMatrix(columns))) {
    Rf_error("`columns` must be a double matrix when `index` is given, and `index` integer");
  }
  const R_xlen_t p = from_matrix ? XLENGTH(index) : XLENGTH(columns);
  if (TYPEOF(offsets) != REALSXP || XLENGTH(offsets) != p) {
    Rf_error("`offsets` must be a double vector with one entry per column");
  }
  if (TYPEOF(lookups) != VECSXP || XLENGTH(lookups) != p) {
    Rf_error("`lookups` must be a list with one entry per column");
  }
  if ((TYPEOF(nrow) != INTSXP && TYPEOF(nrow) != REALSXP) || XLENGTH(nrow) != 1) {
    Rf_error("`nrow` must be one number");
  }
  const double rows = Rf_asReal(nrow);
  // Written as a negated range so that NA and NaN fail as well.
  if (!(rows >= 0.0 && rows <= 2147483647.0)) {
    Rf_error("the table has %.0f rows; at most 2^31 - 1 are supported", rows);
  }
  // The product is taken in double, so it cannot wrap: 65536 rows by 32768 columns give exactly
  // 2^31 and are refused.
  if (as_matrix && static_cast<double>(p) * rows >= 2147483648.0) {
    Rf_error("the feature matrix would have %.0f x %d values; at most 2^31 - 1 are supported",
             rows, static_cast<int>(p));
  }
  const int32_t n = static_cast<int32_t>(rows);
  if (from_matrix) {
    if (Rf_nrows(columns) != n) Rf_error("`columns` must have %d rows", n);
    const int ncol = Rf_ncols(columns);
    for (R_xlen_t j = 0; j < p; ++j) {
      const int c = INTEGER(index)[j];
      if (c == NA_INTEGER || c < 1 || c > ncol) Rf_error("`index` must pick columns of `columns`");
    }
  }
  // Table has no destructor to run, so the R errors below may jump over it.
  const Table table{columns, from_matrix ? INTEGER(index) : nullptr, n};
  for (R_xlen_t j = 0; j < p && !from_matrix; ++j) {
    SEXP column = VECTOR_ELT(columns, j);
    SEXP lookup = VECTOR_ELT(lookups, j);
    if ((TYPEOF(column) != REALSXP && TYPEOF(column) != INTSXP) || XLENGTH(column) != n) {
      Rf_error("column %d must be a double or integer vector of %d values", static_cast<int>(j + 1),
               n);
    }
    // Only integer columns are translated, so a lookup beside a double column is refused.
    if (!Rf_isNull(lookup) && (TYPEOF(lookup) != INTSXP || TYPEOF(column) != INTSXP)) {
      Rf_error("the lookup of column %d must be NULL or, for integer codes, an integer vector",
               static_cast<int>(j + 1));
    }
  }

  // Pointers taken before the work: INTEGER() and REAL() may allocate (an
  // ALTREP vector expands on first access), which must not happen on a worker.
  for (R_xlen_t j = 0; j < p; ++j) {
    SEXP column = table.column(j);
    if (TYPEOF(column) == REALSXP) REAL(column); else INTEGER(column);
  }
  return n;
}

Column_Table column_table(SEXP columns, SEXP index, SEXP offsets, SEXP lookups, int32_t n) {
  const bool from_matrix = !Rf_isNull(index);
  const R_xlen_t p = from_matrix ? XLENGTH(index) : XLENGTH(columns);
  const Table table{columns, from_matrix ? INTEGER(index) : nullptr, n};
  Column_Table out;
  out.na = NA_REAL;
  out.int_na = NA_INTEGER;
  out.columns.resize(static_cast<std::size_t>(p));
  for (R_xlen_t j = 0; j < p; ++j) {
    SEXP column = table.column(j);
    SEXP lookup = VECTOR_ELT(lookups, j);
    Column_Source& source = out.columns[static_cast<std::size_t>(j)];
    // A matrix is double, so its columns come this way and their lookups are ignored. Integer
    // columns do not read their offset.
    if (TYPEOF(column) == REALSXP) {
      source.values = table.values(j);
      source.offset = REAL(offsets)[j];
      // NA means no shift; an offset of 0 still sets the flag.
      source.shift = !ISNA(source.offset);
    } else {
      source.codes = INTEGER(column);
      if (!Rf_isNull(lookup)) {
        source.lookup = INTEGER(lookup);
        source.n_lookup = static_cast<int32_t>(XLENGTH(lookup));
      }
    }
  }
  return out;
}
