#include "boost/round_history.h"

#include <cmath>
#include <cstddef>

namespace {

// The lowest of totals[0 .. last] by the best-round rule: the first value
// seeds it and only a strictly lower one replaces it, so a NaN first value
// stays and later NaNs are passed over.
float lowest_until(const float* totals, int32_t last) {
  float low = totals[0];
  for (int32_t i = 1; i <= last; ++i) {
    if (totals[i] < low) low = totals[i];
  }
  return low;
}

}  // namespace

bool gain_stalled(const float* totals, int32_t j, int32_t patience, float tolerance) {
  if (!(tolerance > 0.0f) || patience < 1 || j < patience) return false;
  const double before = lowest_until(totals, j - patience);
  const double now = lowest_until(totals, j);
  if (std::isnan(before) || std::isnan(now)) return false;
  return before - now < static_cast<double>(tolerance) * std::fabs(before);
}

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
  if (since_best >= model.params->patience) {
    model.stopped = true;
  } else if (gain_stalled(model.loss_total.data(), j, model.params->patience,
                          model.params->tolerance)) {
    model.stopped = true;
    model.stalled = true;
  }
}
