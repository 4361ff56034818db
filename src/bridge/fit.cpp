#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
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
#include "data/matrix_values.h"
#include "data/r_runtime.h"
#include "data/response_scale.h"

namespace {

// The responses of X's rows on the model's scale, as `scale` says where
// they are (checked before by check_table_responses).
std::vector<float> scaled_responses(const RMatrix& X, const double* y,
                                    const Response_Scale& scale) {
  std::vector<float> out(static_cast<std::size_t>(X.empty ? 0 : X.nrow));
  for (int32_t r = 0; r < static_cast<int32_t>(out.size()); ++r) {
    out[r] = scale.narrow(y[scale.by_table_row ? source_row(X, r) : r]);
  }
  return out;
}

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
                       SEXP params_ptr, const Progress_Settings* progress,
                       const Response_Scale* scale) {
  RMatrix* train = data_matrix_from_handle(train_ptr, "train_ptr");
  RMatrix* valid = data_matrix_from_handle(valid_ptr, "valid_ptr");
  Boost_Params* params = params_from_handle(params_ptr, "params_ptr");
  check_feature_settings(*params, *train);
  const int32_t n_train = train->nrow;
  const int32_t n_valid = valid->empty ? 0 : valid->nrow;
  if (!valid->empty && valid->ncol < train->ncol) {
    Rf_error("`valid_ptr` has %d columns but the training data have %d", valid->ncol,
             train->ncol);
  }
  if (scale == nullptr) {
    check_finite_responses(y_train, n_train, "y_train");
    if (!valid->empty) check_finite_responses(y_valid, n_valid, "y_valid");
  } else {
    check_table_responses(y_train, *train, *scale, "y_train");
    check_table_responses(y_valid, *valid, *scale, "y_valid");
  }
  const int32_t n_threads = call_threads();

  // Everything R-side that can be made before training is made now, while
  // an R error can leak nothing; the handle gets its record at the end.
  SEXP result = PROTECT(new_result_list(params->tolerance > 0.0f));
  SEXP handle = make_model_handle();
  SET_VECTOR_ELT(result, 1, handle);
  UNPROTECT(1);

  return guarded_call(1, [&] {
    std::unique_ptr<Boosting_Model> model;
    {
      // The response copies are handed to the model, which keeps the only one.
      std::vector<float> y_t = scale == nullptr ? narrowed(y_train, n_train)
                                                : scaled_responses(*train, REAL(y_train), *scale);
      std::vector<float> y_v = scale == nullptr ? narrowed(y_valid, n_valid)
                                                : scaled_responses(*valid, REAL(y_valid), *scale);
      model = std::make_unique<Boosting_Model>(train, valid, std::move(y_t), std::move(y_v), params,
                                               n_threads);
    }
    Fit_Draws rng;
    model->draws = rng.draws();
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

// As C_pgb_fit_progress, with each response taken from the element of its
// row of the data's table (`y_train` and `y_valid` hold one per table row,
// so row subsets need no copy of them) and moved to the model's scale,
// (y - transform[1]) / transform[2] in double, before it is narrowed; a
// NULL `progress` shows no progress line.
extern "C" SEXP C_pgb_fit_scaled(SEXP train_ptr, SEXP valid_ptr, SEXP y_train, SEXP y_valid,
                                 SEXP transform, SEXP params_ptr, SEXP progress) {
  const Response_Scale scale = response_scale(transform);
  if (Rf_isNull(progress)) {
    return fit_with_progress(train_ptr, valid_ptr, y_train, y_valid, params_ptr, nullptr, &scale);
  }
  const Progress_Settings settings = progress_settings(progress);
  return fit_with_progress(train_ptr, valid_ptr, y_train, y_valid, params_ptr, &settings, &scale);
}
