/*
 * Validates a feature table passed from R and describes each of its columns to the native code as
 * a set of pointers and flags. `check_column_table` has to run first: it raises the R errors,
 * touches the data pointers and returns the row count that `column_table` takes as `n`.
 * `column_table` repeats none of those checks, so it must get the same arguments. The pointers it
 * hands out lead into the R objects' own memory, so those objects must outlive the result.
 */
#include "bridge/column_table.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Column j of the table: an element of the list, or column index[j] of the
// double matrix.
struct Table {
  SEXP columns;
  // Null marks the list form; otherwise it holds 1-based matrix column numbers.
  const int* index;
  int32_t nrow;

  bool from_matrix() const { return index != nullptr; }
  // In matrix form every `j` yields the whole matrix, so callers testing the type see REALSXP;
  // `values` does the picking.
  SEXP column(R_xlen_t j) const { return from_matrix() ? columns : VECTOR_ELT(columns, j); }
  const double* values(R_xlen_t j) const {
    SEXP c = column(j);
    // With 100 rows and index[j] = 3 the column starts at element 200. The cast comes before the
    // product because column times rows can exceed an int.
    return from_matrix() ? REAL(c) + static_cast<R_xlen_t>(index[j] - 1) * nrow : REAL(c);
  }
};

// Bytes per row of each kind of stored column (Stored_Kind order, from 1).
constexpr int kStoredWidth[] = {0, 1, 2, 4, 1, 2, 4};
constexpr int kStoredKinds = 6;

Stored_Kind stored_kind(SEXP column) {
  return static_cast<Stored_Kind>(INTEGER(VECTOR_ELT(column, 0))[0]);
}

// A column of a binned dataset: list(kind, codes, distinct), `kind` an
// integer 1 .. 6 (rank8, rank16, floats, level8, level16, level32), `codes`
// the rows' codes or values as raw bytes, `distinct` a rank column's
// distinct values as raw bytes of floats (else NULL). Every rank must name
// one of them: a damaged column could otherwise send a read out of bounds.
void check_stored_column(SEXP column, int32_t n, int j) {
  // The order matters: the list's length is tested before its elements are read, and the kind's
  // type and length before its value is.
  if (XLENGTH(column) != 3 || TYPEOF(VECTOR_ELT(column, 0)) != INTSXP ||
      XLENGTH(VECTOR_ELT(column, 0)) != 1 || TYPEOF(VECTOR_ELT(column, 1)) != RAWSXP) {
    Rf_error("column %d is not a column of a binned dataset", j);
  }
  const int kind = INTEGER(VECTOR_ELT(column, 0))[0];
  if (kind < 1 || kind > kStoredKinds) Rf_error("column %d has an unknown storage kind", j);
  SEXP codes = VECTOR_ELT(column, 1);
  SEXP distinct = VECTOR_ELT(column, 2);
  // An exact match, so no later read by row runs past the bytes: 1000 rows take 1000 bytes as kind
  // 1, 2000 as kind 2 and 4000 as kind 3.
  if (XLENGTH(codes) != static_cast<R_xlen_t>(n) * kStoredWidth[kind]) {
    Rf_error("column %d of the binned dataset does not hold %d rows", j, n);
  }
  const bool ranks = kind <= 2;
  if (ranks != (TYPEOF(distinct) == RAWSXP) || (!ranks && !Rf_isNull(distinct)) ||
      (ranks && (XLENGTH(distinct) % 4 != 0 || XLENGTH(distinct) == 0))) {
    Rf_error("column %d of the binned dataset has a malformed table of values", j);
  }
  if (!ranks) return;
  const R_xlen_t n_distinct = XLENGTH(distinct) / 4;
  const Rbyte* bytes = RAW(codes);
  // The loops collect the result over all rows and the error comes once, after them.
  bool in_range = true;
  if (kind == 1) {
    // The count itself passes: 12 bytes of `distinct` make 3 values, so codes 0 to 3 are accepted
    // and 4 is not.
    for (int32_t r = 0; r < n; ++r) in_range &= bytes[r] <= n_distinct;
  } else {
    for (int32_t r = 0; r < n; ++r) {
      uint16_t code;
      // Copies the two bytes out instead of reading the raw vector through a uint16_t pointer; the
      // row is widened first, as doubling it could overflow 32 bits.
      std::memcpy(&code, bytes + 2 * static_cast<std::size_t>(r), sizeof code);
      in_range &= code <= n_distinct;
    }
  }
  if (!in_range) Rf_error("column %d of the binned dataset holds a rank beyond its values", j);
}

void stored_source(SEXP column, Column_Source* source) {
  source->kind = stored_kind(column);
  source->stored = RAW(VECTOR_ELT(column, 1));
  SEXP distinct = VECTOR_ELT(column, 2);
  // For the other kinds `distinct` keeps whatever the source was initialised with.
  if (!Rf_isNull(distinct)) source->distinct = reinterpret_cast<const float*>(RAW(distinct));
}

}  // namespace

int32_t check_column_table(SEXP columns, SEXP index, SEXP offsets, SEXP lookups, SEXP nrow) {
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
  // Written as a negation so that NaN and NA, which fail both comparisons, are rejected before the
  // cast to int32_t. A fraction is truncated by that cast.
  if (!(rows >= 0.0 && rows <= 2147483647.0)) {
    Rf_error("the table has %.0f rows; at most 2^31 - 1 are supported", rows);
  }
  const int32_t n = static_cast<int32_t>(rows);
  if (from_matrix) {
    if (Rf_nrows(columns) != n) Rf_error("`columns` must have %d rows", n);
    const int ncol = Rf_ncols(columns);
    for (R_xlen_t j = 0; j < p; ++j) {
      const int c = INTEGER(index)[j];
      // Makes the offset in `Table::values` stay inside the matrix. The same column may be picked
      // more than once.
      if (c == NA_INTEGER || c < 1 || c > ncol) Rf_error("`index` must pick columns of `columns`");
    }
  }
  const Table table{columns, from_matrix ? INTEGER(index) : nullptr, n};
  // Skipped in matrix form, where `columns` is no list and `column_table` never uses the lookups.
  for (R_xlen_t j = 0; j < p && !from_matrix; ++j) {
    SEXP column = VECTOR_ELT(columns, j);
    SEXP lookup = VECTOR_ELT(lookups, j);
    if (TYPEOF(column) == VECSXP) {
      check_stored_column(column, n, static_cast<int>(j + 1));
      // A stored column's lookup goes unchecked because `column_table` ignores both lookup and
      // offset for it.
      continue;
    }
    if ((TYPEOF(column) != REALSXP && TYPEOF(column) != INTSXP) || XLENGTH(column) != n) {
      Rf_error("column %d must be a double or integer vector of %d values", static_cast<int>(j + 1),
               n);
    }
    if (!Rf_isNull(lookup) && (TYPEOF(lookup) != INTSXP || TYPEOF(column) != INTSXP)) {
      Rf_error("the lookup of column %d must be NULL or, for integer codes, an integer vector",
               static_cast<int>(j + 1));
    }
  }

  // Pointers taken before the work: INTEGER() and REAL() may allocate (an
  // ALTREP vector expands on first access), which must not happen on a worker.
  for (R_xlen_t j = 0; j < p; ++j) {
    SEXP column = table.column(j);
    if (TYPEOF(column) == REALSXP) {
      REAL(column);
    } else if (TYPEOF(column) == INTSXP) {
      INTEGER(column);
    }
  }
  return n;
}

Column_Table column_table(SEXP columns, SEXP index, SEXP offsets, SEXP lookups, int32_t n) {
  const bool from_matrix = !Rf_isNull(index);
  const R_xlen_t p = from_matrix ? XLENGTH(index) : XLENGTH(columns);
  const Table table{columns, from_matrix ? INTEGER(index) : nullptr, n};
  Column_Table out;
  // R's missing-value markers travel with the table.
  out.na = NA_REAL;
  out.int_na = NA_INTEGER;
  out.columns.resize(static_cast<std::size_t>(p));
  for (R_xlen_t j = 0; j < p; ++j) {
    SEXP column = table.column(j);
    SEXP lookup = VECTOR_ELT(lookups, j);
    Column_Source& source = out.columns[static_cast<std::size_t>(j)];
    if (TYPEOF(column) == VECSXP) {
      stored_source(column, &source);
    } else if (TYPEOF(column) == REALSXP) {
      source.values = table.values(j);
      source.offset = REAL(offsets)[j];
      // ISNA is true for NA but not for an ordinary NaN, so only NA turns the shift off; an offset
      // of 0 leaves it on.
      source.shift = !ISNA(source.offset);
    } else {
      source.codes = INTEGER(column);
      // A lookup takes precedence: the column's offset is then not read, even if it is set. An
      // empty lookup still counts as one, with `n_lookup` 0.
      if (!Rf_isNull(lookup)) {
        source.lookup = INTEGER(lookup);
        source.n_lookup = static_cast<int32_t>(XLENGTH(lookup));
      } else {
        source.offset = REAL(offsets)[j];
        source.shift = !ISNA(source.offset);
      }
    }
  }
  return out;
}
