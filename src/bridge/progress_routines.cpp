#include "bridge/progress_routines.h"

#include <cmath>

#include "bridge/handles.h"
#include "bridge/routines.h"

void observe_round(void* context, int32_t round, float score) {
  auto* observer = static_cast<Round_Observer*>(context);
  // Rounds arrive counted from 0, while the line counts from 1. A round beyond the capacity is not
  // stored but still reaches the line.
  if (round >= 0 && round < observer->capacity) observer->scores[round] = score;
  if (observer->line != nullptr) observer->line->update(round + 1, score);
}

extern "C" SEXP C_pgb_fit_progress(SEXP train_ptr, SEXP valid_ptr, SEXP y_train, SEXP y_valid,
                                   SEXP params_ptr, SEXP progress) {
  const Progress_Settings settings = progress_settings(progress);
  return fit_with_progress(train_ptr, valid_ptr, y_train, y_valid, params_ptr, &settings);
}

namespace {

// The search with every round's score; with `out_of_fold` (an R matrix of
// nrow x levels) also the rows' out-of-fold predictions.
SEXP cv_rounds(SEXP data_ptr, SEXP y, SEXP folds, SEXP params_ptr, SEXP mode, SEXP h_min,
               SEXP h_max, SEXP progress, SEXP out_of_fold, const Response_Scale& scale) {
  Round_Observer observer;
  observer.progress = progress_settings(progress);
  const Boost_Params* params = params_from_handle(params_ptr, "params_ptr");
  observer.capacity = params->n_rounds > 0 ? params->n_rounds : 0;
  SEXP scores = PROTECT(Rf_allocVector(REALSXP, observer.capacity));
  observer.scores = REAL(scores);
  for (int32_t r = 0; r < observer.capacity; ++r) observer.scores[r] = NA_REAL;

  const bool with_out_of_fold = out_of_fold != R_NilValue;
  SEXP best = PROTECT(best_iter_observed(data_ptr, y, folds, params_ptr, mode, h_min, h_max,
                                         &observer, scale,
                                         with_out_of_fold ? REAL(out_of_fold) : nullptr));
  // The plain routine's elements, then the scores (and the predictions).
  const R_xlen_t n_plain = XLENGTH(best);
  const R_xlen_t n_out = n_plain + (with_out_of_fold ? 2 : 1);
  SEXP plain_names = Rf_getAttrib(best, R_NamesSymbol);
  SEXP result = PROTECT(Rf_allocVector(VECSXP, n_out));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, n_out));
  for (R_xlen_t i = 0; i < n_plain; ++i) {
    SET_VECTOR_ELT(result, i, VECTOR_ELT(best, i));
    SET_STRING_ELT(names, i, STRING_ELT(plain_names, i));
  }
  SET_VECTOR_ELT(result, n_plain, scores);
  SET_STRING_ELT(names, n_plain, Rf_mkChar("scores"));
  if (with_out_of_fold) {
    SET_VECTOR_ELT(result, n_plain + 1, out_of_fold);
    SET_STRING_ELT(names, n_plain + 1, Rf_mkChar("out_of_fold"));
  }
  Rf_setAttrib(result, R_NamesSymbol, names);
  UNPROTECT(4);
  return result;
}

// An nrow x levels matrix for the out-of-fold predictions of `data_ptr`'s rows.
SEXP out_of_fold_matrix(SEXP data_ptr, SEXP params_ptr) {
  const RMatrix* data = data_matrix_from_handle(data_ptr, "data_ptr");
  const Boost_Params* params = params_from_handle(params_ptr, "params_ptr");
  const int32_t nrow = data->empty ? 0 : data->nrow;
  return Rf_allocMatrix(REALSXP, nrow, params->n_targets);
}

}  // namespace

Response_Scale response_scale(SEXP transform) {
  Response_Scale scale;
  scale.by_table_row = true;
  if (Rf_isNull(transform)) return scale;
  if (TYPEOF(transform) != REALSXP || XLENGTH(transform) != 2 ||
      !std::isfinite(REAL(transform)[0]) || !std::isfinite(REAL(transform)[1]) ||
      REAL(transform)[1] == 0.0) {
    Rf_error("`transform` must be NULL or two finite numbers c(centre, scale), scale not 0");
  }
  scale.apply = true;
  scale.centre = REAL(transform)[0];
  scale.scale = REAL(transform)[1];
  return scale;
}

// As C_pgb_best_iter, and also the score of every round (NA after the last
// round run) under "scores".
extern "C" SEXP C_pgb_cv_rounds(SEXP data_ptr, SEXP y, SEXP folds, SEXP params_ptr, SEXP mode,
                                SEXP h_min, SEXP h_max, SEXP progress) {
  return cv_rounds(data_ptr, y, folds, params_ptr, mode, h_min, h_max, progress, R_NilValue,
                   Response_Scale());
}

// As C_pgb_cv_rounds, and also under "out_of_fold" every row's prediction (on
// the model's scale, unordered) by the model of its fold at the chosen round:
// an nrow x levels matrix.
extern "C" SEXP C_pgb_cv_out_of_fold(SEXP data_ptr, SEXP y, SEXP folds, SEXP params_ptr,
                                     SEXP mode, SEXP h_min, SEXP h_max, SEXP progress) {
  SEXP out = PROTECT(out_of_fold_matrix(data_ptr, params_ptr));
  SEXP result = PROTECT(cv_rounds(data_ptr, y, folds, params_ptr, mode, h_min, h_max, progress,
                                  out, Response_Scale()));
  UNPROTECT(2);
  return result;
}

// As C_pgb_cv_out_of_fold, with one response per row of the data's table,
// moved to the model's scale by `transform` (as in C_pgb_fit_scaled).
extern "C" SEXP C_pgb_cv_scaled(SEXP data_ptr, SEXP y, SEXP transform, SEXP folds,
                                SEXP params_ptr, SEXP mode, SEXP h_min, SEXP h_max,
                                SEXP progress) {
  const Response_Scale scale = response_scale(transform);
  SEXP out = PROTECT(out_of_fold_matrix(data_ptr, params_ptr));
  SEXP result = PROTECT(cv_rounds(data_ptr, y, folds, params_ptr, mode, h_min, h_max, progress,
                                  out, scale));
  UNPROTECT(2);
  return result;
}
