#include "boost/round_history.h"

#include <cstddef>

void record_round(Boosting_Model& model) {
  const int32_t K = model.params->n_targets;
  const std::size_t j = static_cast<std::size_t>(model.rounds_done);
  float& total = model.loss_total[j];
  total = 0.0f;
  for (int32_t k = 0; k < K; ++k) {
    model.loss_by_level[j * K + k] = model.round_loss[k];
    total = model.round_loss[k] + total;
  }
}

void track_best_round(Boosting_Model& model) {
  const int32_t j = model.rounds_done;
  const float total = model.loss_total[j];
  int32_t since_best;
  if (model.best_round < 0 || total < model.best_loss) {  // NaN never improves
    model.best_round = j;
    model.best_loss = total;
    since_best = 0;
  } else {
    since_best = j - model.best_round;
  }
  if (since_best >= model.params->patience) model.stopped = true;
}
