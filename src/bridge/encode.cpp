#include <cstddef>
#include <cstdint>
#include <vector>

#include "bridge/arguments.h"
#include "bridge/call_failure.h"
#include "bridge/column_table.h"
#include "bridge/routines.h"
#include "bridge/threads.h"
#include "data/encode_columns.h"
#include "data/huge_pages.h"

// The table (bridge/column_table.h) as the nrow x p double matrix the trees
// read.
extern "C" SEXP C_encode_columns(SEXP columns, SEXP index, SEXP offsets, SEXP lookups,
                                 SEXP nrow) {
  const int32_t n = check_column_table(columns, index, offsets, lookups, nrow);
  const R_xlen_t p = Rf_isNull(index) ? XLENGTH(columns) : XLENGTH(index);
  const int32_t n_threads = call_threads();
  SEXP result = PROTECT(Rf_allocMatrix(REALSXP, n, static_cast<int>(p)));
  double* out = REAL(result);
  advise_huge_pages(out, static_cast<std::size_t>(XLENGTH(result)) * sizeof(double));
  return guarded_call(1, [&] {
    const Column_Table table = column_table(columns, index, offsets, lookups, n);
    encode_columns(table.columns, n, table.na, table.int_na, out, n_threads);
    return result;
  });
}
