#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "boost/Boosting_Model.h"
#include "bridge/arguments.h"
#include "bridge/call_failure.h"
#include "bridge/fit_result.h"
#include "bridge/handles.h"
#include "bridge/progress.h"
#include "bridge/progress_routines.h"
#include "bridge/rng_scope.h"
#include "bridge/routines.h"
#include "bridge/threads.h"
#include "data/r_runtime.h"

namespace {

void run_rounds(Boosting_Model& model, Progress_Line* progress) {
  for (int32_t i = 0; i < model.params->n_rounds; ++i) {
    check_user_interrupt();
    model.add_one();
    if (progress != nullptr) {
      progress->update(model.rounds_done, model.loss_total[model.rounds_done - 1],
                       model.best_round + 1);
    }
    if (model.stopped) break;
  }
  if (progress != nullptr) progress->finish();
}

}  // namespace

extern "C" SEXP C_pgb_fit(SEXP train_ptr, SEXP valid_ptr, SEXP y_train, SEXP y_valid,
                          SEXP params_ptr) {
  return fit_with_progress(train_ptr, valid_ptr, y_train, y_valid, params_ptr, nullptr);
}

SEXP fit_with_progress(SEXP train_ptr, SEXP valid_ptr, SEXP y_train, SEXP y_valid,
                       SEXP params_ptr, const Progress_Settings* progress) {
  RMatrix* train = data_matrix_from_handle(train_ptr, "train_ptr");
  RMatrix* valid = data_matrix_from_handle(valid_ptr, "valid_ptr");
  Boost_Params* params = params_from_handle(params_ptr, "params_ptr");
  check_feature_settings(*params, *train);
  const int32_t n_train = train->nrow;
  const int32_t n_valid = valid->empty ? 0 : valid->nrow;
  check_finite_responses(y_train, n_train, "y_train");
  if (!valid->empty) {
    if (valid->ncol < train->ncol) {
      Rf_error("`valid_ptr` has %d columns but the training data have %d", valid->ncol,
               train->ncol);
    }
    check_finite_responses(y_valid, n_valid, "y_valid");
  }
  const int32_t n_threads = call_threads();

  // Everything R-side that can be made before training is made now, while
  // an R error can leak nothing; the handle gets its record at the end.
  SEXP result = PROTECT(new_result_list(params->tolerance > 0.0f));
  SEXP handle = make_model_handle();
  SET_VECTOR_ELT(result, 1, handle);
  UNPROTECT(1);

  return guarded_call(1, [&] {
    std::vector<float> y_t = narrowed(y_train, n_train);
    std::vector<float> y_v = narrowed(y_valid, n_valid);
    auto model = std::make_unique<Boosting_Model>(train, valid, y_t, y_v, params, n_threads);
    Rng_Scope rng;
    if (progress != nullptr) {
      // Only a loss on held-out or validation rows stops a fit early.
      const bool may_stop_early = n_valid > 0 && params->patience < params->n_rounds;
      Progress_Line line("veltrask", "loss", params->n_rounds, may_stop_early, *progress,
                         params->patience);
      run_rounds(*model, &line);
    } else {
      run_rounds(*model, nullptr);
    }
    std::unique_ptr<Trained_Model> trained(model->get_trained());
    // The loss history ends at the trees a stopped fit chose, whatever it keeps.
    const int32_t n_trees = valid->empty ? trained->n_trees : model->best_round + 1;
    attach_record(handle, std::move(trained));
    Fit_Output out{result, model.get(), n_trees};
    run_r_step(store_results, &out, "storing the fit result");
    rng.keep();
    return result;
  });
}
