#include <cstdint>

#include "boost/predict_rows.h"
#include "bridge/arguments.h"
#include "bridge/call_failure.h"
#include "bridge/column_table.h"
#include "bridge/handles.h"
#include "bridge/routines.h"
#include "bridge/threads.h"
#include "data/RMatrix.h"
#include "data/huge_pages.h"

namespace {

// The result of a prediction of n rows (protected once: the caller's
// guarded_call(1, ...) releases it), its scratch from R's transient memory
// (the routines own no C++ heap object outside guarded_call), and the rows
// each chunk walks.
struct Prediction_Out {
  SEXP result;
  double* out;
  int32_t* leaf_of;
  int32_t n_threads;
  int32_t chunk;
};

Prediction_Out prediction_out(const Trained_Model& model, int32_t n) {
  Prediction_Out o;
  o.n_threads = call_threads();
  o.result = PROTECT(Rf_allocMatrix(REALSXP, n, model.n_targets));
  o.leaf_of = reinterpret_cast<int32_t*>(R_alloc(n, sizeof(int32_t)));
  o.out = REAL(o.result);
  advise_huge_pages(o.out, static_cast<std::size_t>(XLENGTH(o.result)) * sizeof(double));
  o.chunk = prediction_chunk_rows(model, o.n_threads);
  return o;
}

// Rows 0 .. n - 1 in chunks, part(begin, end) each, with a check for an
// interrupt before each.
template <typename Part>
void in_chunks(int32_t n, int32_t chunk, const Part& part) {
  for (int32_t begin = 0; begin < n; begin += chunk) {
    check_user_interrupt();
    part(begin, n - begin > chunk ? begin + chunk : n);
  }
}

// The walk shared by the routines below: every row of `X`, finished by
// `finish` when given.
SEXP predict_matrix(SEXP model_ptr, SEXP X, const Row_Finish* finish) {
  const Trained_Model* model = model_from_handle(model_ptr, "model_ptr");
  const Matrix_Shape shape = double_matrix_shape(X, "X");
  const int32_t n = shape.nrow;
  const int32_t ncol = shape.ncol;
  if (ncol < model->n_features) {
    Rf_error("`X` has %d columns but the model was trained on %d", ncol, model->n_features);
  }

  const double* values = REAL(X);
  const Prediction_Out o = prediction_out(*model, n);
  return guarded_call(1, [&] {
    in_chunks(n, o.chunk, [&](int32_t begin, int32_t end) {
      predict_row_range(*model, values, n, begin, end, o.out, o.leaf_of, o.n_threads, finish);
    });
    return o.result;
  });
}

// The finish that C_pgb_predict_quantiles and C_pgb_predict_table apply
// (an R error on malformed arguments; the record is plain).
Row_Finish read_finish(SEXP monotone, SEXP transform) {
  // Type and length are tested before the value is read, so an empty or non-logical argument never
  // reaches LOGICAL(...)[0].
  if (TYPEOF(monotone) != LGLSXP || XLENGTH(monotone) != 1 || LOGICAL(monotone)[0] == NA_LOGICAL) {
    Rf_error("`monotone` must be TRUE or FALSE");
  }
  if (!Rf_isNull(transform) && (TYPEOF(transform) != REALSXP || XLENGTH(transform) != 2)) {
    Rf_error("`transform` must be NULL or two numbers c(centre, scale)");
  }
  Row_Finish finish;
  finish.monotone = LOGICAL(monotone)[0] != 0;
  finish.rescale = !Rf_isNull(transform);
  if (finish.rescale) {
    finish.centre = REAL(transform)[0];
    finish.scale = REAL(transform)[1];
  }
  return finish;
}

}  // namespace

extern "C" SEXP C_pgb_predict(SEXP model_ptr, SEXP X) {
  return predict_matrix(model_ptr, X, nullptr);
}

extern "C" SEXP C_pgb_predict_quantiles(SEXP model_ptr, SEXP X, SEXP monotone, SEXP transform) {
  // The finish lives in this frame for the whole call, so the pointer handed on stays valid.
  const Row_Finish finish = read_finish(monotone, transform);
  return predict_matrix(model_ptr, X, &finish);
}

// The finished quantiles of rows first .. first + count - 1 (`rows`, 1-based)
// of a feature table (bridge/column_table.h) read in place: the values of
// C_pgb_predict_quantiles on the table's encoded matrix, without making it.
extern "C" SEXP C_pgb_predict_table(SEXP model_ptr, SEXP columns, SEXP index, SEXP offsets,
                                    SEXP lookups, SEXP nrow, SEXP rows, SEXP monotone,
                                    SEXP transform) {
  const Trained_Model* model = model_from_handle(model_ptr, "model_ptr");
  const Row_Finish finish = read_finish(monotone, transform);
  const int32_t n_table = check_column_table(columns, index, offsets, lookups, nrow);
  const R_xlen_t p = Rf_isNull(index) ? XLENGTH(columns) : XLENGTH(index);
  if (p < model->n_features) {
    Rf_error("the table has %d columns but the model was trained on %d", static_cast<int>(p),
             model->n_features);
  }
  if ((TYPEOF(rows) != INTSXP && TYPEOF(rows) != REALSXP) || XLENGTH(rows) != 2) {
    Rf_error("`rows` must be two numbers c(first, count)");
  }
  const double first = Rf_asReal(rows);
  const double count = TYPEOF(rows) == INTSXP ? INTEGER(rows)[1] : REAL(rows)[1];
  if (!(first >= 1.0 && count >= 0.0 && first - 1.0 + count <= n_table) ||
      first != static_cast<double>(static_cast<int64_t>(first)) ||
      count != static_cast<double>(static_cast<int64_t>(count))) {
    Rf_error("`rows` must pick whole rows 1 .. %d of the table", static_cast<int>(n_table));
  }
  const int32_t n = static_cast<int32_t>(count);
  const Prediction_Out o = prediction_out(*model, n);
  return guarded_call(1, [&] {
    const Column_Table table = column_table(columns, index, offsets, lookups, n_table);
    in_chunks(n, o.chunk, [&](int32_t begin, int32_t end) {
      predict_table_rows(*model, table, static_cast<int64_t>(first) - 1, n, begin, end, o.out,
                         o.leaf_of, o.n_threads, &finish);
    });
    return o.result;
  });
}

// The finished quantiles of every row of a data matrix (a matrix, a table
// read in place, or a view of some rows of either), as
// C_pgb_predict_quantiles gives them for the same values.
extern "C" SEXP C_pgb_predict_rows(SEXP model_ptr, SEXP data_ptr, SEXP monotone,
                                   SEXP transform) {
  const Trained_Model* model = model_from_handle(model_ptr, "model_ptr");
  const RMatrix* data = data_matrix_from_handle(data_ptr, "data_ptr");
  const Row_Finish finish = read_finish(monotone, transform);
  const int32_t n = data->empty ? 0 : data->nrow;
  if (!data->empty && data->ncol < model->n_features) {
    Rf_error("`data_ptr` has %d columns but the model was trained on %d", data->ncol,
             model->n_features);
  }
  const Prediction_Out o = prediction_out(*model, n);
  return guarded_call(1, [&] {
    in_chunks(n, o.chunk, [&](int32_t begin, int32_t end) {
      if (data->data != nullptr) {
        predict_row_range(*model, data->data, n, begin, end, o.out, o.leaf_of, o.n_threads,
                          &finish);
      } else if (data->rows.empty()) {
        predict_table_rows(*model, *data->table, 0, n, begin, end, o.out, o.leaf_of,
                           o.n_threads, &finish);
      } else {
        predict_listed_rows(*model, *data->table, data->rows.data(), n, begin, end, o.out,
                            o.leaf_of, o.n_threads, &finish);
      }
    });
    return o.result;
  });
}
