#include <cstdint>
#include <cstring>

#include "bridge/call_failure.h"
#include "bridge/column_table.h"
#include "bridge/limits.h"
#include "bridge/routines.h"
#include "data/dataset_column.h"

namespace {

struct Stored_Column {
  SEXP result;       // list(kind, codes, distinct), protected by the caller
  Stored_Kind kind;
  int64_t n;
  int64_t n_distinct;
};

// Allocates the column's vectors into its list; an R step, so that an
// allocation failure comes back as an exception instead of jumping over the
// C++ frames that hold the column's values.
void allocate_column(void* data) {
  auto* column = static_cast<Stored_Column*>(data);
  INTEGER(VECTOR_ELT(column->result, 0))[0] = static_cast<int>(column->kind);
  SET_VECTOR_ELT(column->result, 1,
                 Rf_allocVector(RAWSXP, column->n * stored_width(column->kind)));
  if (column->n_distinct > 0) {
    SET_VECTOR_ELT(column->result, 2,
                   Rf_allocVector(RAWSXP, column->n_distinct * static_cast<R_xlen_t>(sizeof(float))));
  }
}

SEXP new_column_list() {
  SEXP result = PROTECT(Rf_allocVector(VECSXP, 3));
  SET_VECTOR_ELT(result, 0, Rf_allocVector(INTSXP, 1));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
  SET_STRING_ELT(names, 0, Rf_mkChar("kind"));
  SET_STRING_ELT(names, 1, Rf_mkChar("codes"));
  SET_STRING_ELT(names, 2, Rf_mkChar("distinct"));
  Rf_setAttrib(result, R_NamesSymbol, names);
  UNPROTECT(1);
  return result;
}

}  // namespace

// Column j (1-based) of a feature table (bridge/column_table.h) as a binned
// dataset keeps it (data/dataset_column.h): list(kind, codes, distinct), the
// form the table routines read back as a column. `n_levels` is the
// column's level count when it is categorical, else 0.
extern "C" SEXP C_dataset_column(SEXP columns, SEXP index, SEXP offsets, SEXP lookups,
                                 SEXP nrow, SEXP j, SEXP n_levels) {
  const int32_t n = check_column_table(columns, index, offsets, lookups, nrow);
  const R_xlen_t p = Rf_isNull(index) ? XLENGTH(columns) : XLENGTH(index);
  const int column = Rf_asInteger(j);
  if (column == NA_INTEGER || column < 1 || column > p) Rf_error("`j` must name a column of the table");
  const int levels = Rf_asInteger(n_levels);
  if (levels == NA_INTEGER || levels < 0 || levels > kMaxLevelsLimit) {
    Rf_error("`n_levels` must be 0 (a numeric column) or a level count of at most %d",
             kMaxLevelsLimit);
  }
  SEXP result = new_column_list();
  return guarded_call(1, [&] {
    const Column_Table table = column_table(columns, index, offsets, lookups, n);
    const Column_Source& source = table.columns[static_cast<std::size_t>(column - 1)];
    Stored_Column out{result, Stored_Kind::floats, n, 0};
    if (levels > 0) {
      out.kind = level_kind(levels);
      run_r_step(allocate_column, &out, "allocating a dataset column");
      store_levels(source, n, levels, table.na, table.int_na, RAW(VECTOR_ELT(result, 1)));
      return result;
    }
    const Numeric_Plan plan = plan_numeric(source, n, table.na, table.int_na);
    out.kind = plan.kind;
    out.n_distinct = static_cast<int64_t>(plan.distinct.size());
    run_r_step(allocate_column, &out, "allocating a dataset column");
    store_numeric(plan, n, RAW(VECTOR_ELT(result, 1)));
    if (out.n_distinct > 0) {
      std::memcpy(RAW(VECTOR_ELT(result, 2)), plan.distinct.data(),
                  plan.distinct.size() * sizeof(float));
    }
    return result;
  });
}
