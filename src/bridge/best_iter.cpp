#include <cmath>
#include <cstdint>

#include "bridge/arguments.h"
#include "bridge/call_failure.h"
#include "bridge/handles.h"
#include "bridge/progress_routines.h"
#include "bridge/rng_scope.h"
#include "bridge/routines.h"
#include "bridge/threads.h"
#include "data/matrix_values.h"
#include "select/best_iteration.h"

namespace {

// The fold ids must number the folds 1 .. F with every id in use, so that each
// fold model has validation rows. Ids below 1 or NA train every fold.
int32_t checked_fold_count(SEXP folds, int32_t nrow) {
  if (TYPEOF(folds) != INTSXP) Rf_error("`folds` must be an integer vector");
  if (XLENGTH(folds) < nrow) {
    Rf_error("`folds` must have one fold id per data row (%d), not %lld", nrow,
             static_cast<long long>(XLENGTH(folds)));
  }
  const int* ids = INTEGER(folds);
  const int32_t n_folds = count_folds(ids, nrow);
  if (n_folds == NA_INTEGER) Rf_error("`folds` must hold at least one fold id of 1 or more, not only NA");
  if (n_folds < 1) {
    Rf_error("`folds` must hold at least one fold id of 1 or more (the largest is %d)", n_folds);
  }
  // At most nrow ids are in use, so an unused one shows up among 1 .. nrow + 1.
  const int32_t checked = n_folds <= nrow ? n_folds : nrow + 1;
  int* seen = reinterpret_cast<int*>(R_alloc(static_cast<std::size_t>(checked), sizeof(int)));
  for (int32_t f = 0; f < checked; ++f) seen[f] = 0;
  for (int32_t i = 0; i < nrow; ++i) {
    if (ids[i] >= 1 && ids[i] <= checked) seen[ids[i] - 1] = 1;
  }
  for (int32_t f = 0; f < checked; ++f) {
    if (!seen[f]) {
      Rf_error("fold %d has no rows: `folds` must use every id from 1 to its largest (%d)", f + 1,
               n_folds);
    }
  }
  return n_folds;
}

}  // namespace

extern "C" SEXP C_pgb_best_iter(SEXP data_ptr, SEXP y, SEXP folds, SEXP params_ptr, SEXP mode,
                                SEXP h_min, SEXP h_max) {
  return best_iter_observed(data_ptr, y, folds, params_ptr, mode, h_min, h_max, nullptr);
}

SEXP best_iter_observed(SEXP data_ptr, SEXP y, SEXP folds, SEXP params_ptr, SEXP mode,
                        SEXP h_min, SEXP h_max, Round_Observer* observer,
                        const Response_Scale& scale, double* out_of_fold) {
  // Every check and every R allocation comes first: no R error may happen
  // inside the guarded work, since C++ objects will be alive.
  const RMatrix* data = data_matrix_from_handle(data_ptr, "data_ptr");
  Boost_Params* params = params_from_handle(params_ptr, "params_ptr");
  if (data->empty || data->nrow < 1) Rf_error("the data must have at least one row");
  check_feature_settings(*params, *data);
  const int32_t nrow = data->nrow;
  if (scale.by_table_row) {
    check_table_responses(y, *data, scale, "y");
  } else {
    check_finite_responses(y, nrow, "y");
  }
  const int32_t n_folds = checked_fold_count(folds, nrow);
  const int32_t scoring = Rf_asInteger(mode);
  const float lo = static_cast<float>(Rf_asReal(h_min));
  const float hi = static_cast<float>(Rf_asReal(h_max));
  if (tunes_bandwidth(scoring) && hi < lo) {
    Rf_error("`h_max` (%g) must not be below `h_min` (%g)", static_cast<double>(hi),
             static_cast<double>(lo));
  }
  const int32_t n_threads = call_threads();
  const double* responses = REAL(y);
  const int* fold_ids = INTEGER(folds);

  // R's generator state is read and written while the fold models exist, at
  // the points the search chooses, so it goes through the guarded loaders.
  const BestIteration best = guarded_call(0, [&] {
    SearchHooks hooks;
    hooks.load_rng = load_rng_state;
    hooks.save_rng = save_rng_state;
    hooks.copy_rng = copy_rng_state;
    hooks.restore_rng = restore_rng_state;
    hooks.between_rounds = check_user_interrupt;
    if (observer == nullptr) {
      return best_iteration(*data, responses, fold_ids, n_folds, params, scoring, lo, hi, hooks,
                            n_threads, scale, out_of_fold);
    }
    Progress_Line line("veltrask_cv", "score", params->n_rounds,
                       params->patience < params->n_rounds, observer->progress);
    observer->line = &line;
    hooks.round_scored = observe_round;
    hooks.context = observer;
    const BestIteration found = best_iteration(*data, responses, fold_ids, n_folds, params,
                                               scoring, lo, hi, hooks, n_threads, scale, out_of_fold);
    line.finish();
    observer->line = nullptr;
    return found;
  });

  SEXP result = PROTECT(Rf_allocVector(VECSXP, 2));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(names, 0, Rf_mkChar("ntrees"));
  SET_STRING_ELT(names, 1, Rf_mkChar("h"));
  SEXP ntrees = PROTECT(Rf_ScalarInteger(best.ntrees));
  SEXP h = PROTECT(Rf_ScalarReal(static_cast<double>(best.h)));
  SET_VECTOR_ELT(result, 0, ntrees);
  SET_VECTOR_ELT(result, 1, h);
  Rf_setAttrib(result, R_NamesSymbol, names);
  UNPROTECT(4);
  return result;
}
