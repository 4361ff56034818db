/*
 * Prepares the state a quantile boosting fit runs on and hands over its result. The constructor
 * bins the training rows, then fills the buffers: each level starts from one quantile of the
 * responses, which is both its base value and the first prediction of every row. Rounds then add
 * trees and move the counters and the best round, from which the trained model takes its leading
 * trees. Releasing the training state drops the bins, responses and scratch but leaves trees and
 * base values, so a model can still be taken afterwards.
 */
#include "boost/Boosting_Model.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>

#include "boost/weighted_quantile.h"
#include "data/allocation.h"
#include "data/huge_pages.h"
#include "data/r_runtime.h"
#include "shard/shard_bins.h"
#include "shard/shard_round.h"

namespace {

// Type-7 quantile (linear interpolation between order statistics) of the
// sorted values `s` at level `tau`, in single precision.
float sorted_quantile(const std::vector<float>& s, float tau) {
  const int32_t n = static_cast<int32_t>(s.size());
  if (n == 0) return static_cast<float>(R_NaReal);
  if (tau <= 0.0f) return s[0];
  if (tau >= 1.0f) return s[n - 1];
  // The position h counts from 1, so s[j - 1] is the lower neighbour. With n = 5 and tau = 0.3, h
  // = 2.2, j = 2 and g = 0.2, giving s[1] + 0.2 * (s[2] - s[1]).
  float h = tau * static_cast<float>(n - 1) + 1.0f;
  int32_t j = static_cast<int32_t>(std::floor(h));
  float g = h - static_cast<float>(j);
  // Single-precision rounding can lift h to n for a tau just below 1, and s[j] would then lie past
  // the end.
  if (j >= n) return s[n - 1];
  return (s[j] - s[j - 1]) * g + s[j - 1];
}

// Rows left out of every sample: round((1 - f) * N) with halves away from
// zero. Values beyond the 32-bit range (only reachable with a fraction of
// minus infinity) leave no row in the sample, as large values do.
int32_t holdout_rows(float sample_fraction, int32_t n_train) {
  double n = static_cast<double>(static_cast<float>(n_train));
  double skip = std::round((1.0 - static_cast<double>(sample_fraction)) * n);
  // Written as a negated comparison so that a NaN also ends here instead of reaching the integer
  // cast. In the ordinary case, a fraction of 0.5 on 5 rows gives round(2.5) = 3 rows left out.
  if (!(skip <= 2147483647.0)) return INT32_MAX;
  if (skip < -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(skip);
}

constexpr const char* kFewerRows =
    "fit on fewer rows or features (a binned dataset, veltrask_dataset(), keeps the data in "
    "fewer bytes than a data frame)";
constexpr const char* kFewerLevels = "fit on fewer rows or fewer levels (`n_quantiles`)";

}  // namespace

Boosting_Model::Boosting_Model(RMatrix* train_in, RMatrix* valid_in, std::vector<float> y_train_in,
                               std::vector<float> y_valid_in, Boost_Params* params_in,
                               int32_t n_threads_in, const Shard* shard_in)
    : train(train_in),
      valid(valid_in),
      n_train(train_in->nrow),
      n_valid(valid_in->empty ? 0 : valid_in->nrow),
      y_train(std::move(y_train_in)),
      y_valid(std::move(y_valid_in)),
      params(params_in),
      n_holdout(0),
      rounds_done(0),
      best_round(-1),
      best_loss(static_cast<float>(R_PosInf)),
      stopped(false),
      n_threads(n_threads_in < 1 ? 1 : n_threads_in),
      shard(shard_in) {
  // Kept in double so that the byte estimates below cannot overflow 32-bit arithmetic.
  const double rows = static_cast<double>(n_train);
  allocating("the bin codes of the training rows",
             rows * (static_cast<double>(train->ncol) + 8.0), kFewerRows, [&] {
               train_hist = shard != nullptr
                                ? shard_train_hist(*shard, *train, params->max_bins, n_threads)
                                : TrainHist(*train, params->max_bins, n_threads);
             });
  allocating("the predictions of the training and validation rows at every level",
             4.0 * params->n_targets * (rows + n_valid) + 21.0 * rows, kFewerLevels,
             [&] { allocate_buffers(); });
}

void Boosting_Model::allocate_buffers() {
  // The histogram borrows the matrix's weights rather than copying them, so that vector must stay
  // alive and unresized while the bins are in use.
  if (!train->weights.empty()) train_hist.weights = train->weights.data();

  const int32_t K = params->n_targets;
  const std::size_t n = static_cast<std::size_t>(n_train);
  const std::size_t nv = static_cast<std::size_t>(n_valid);
  base_values.resize(K);
  targets.resize(K);
  // One block of n rows per level: row r of zero-based level k is at k * n + r. The size_t
  // operands keep the product out of 32 bits.
  assign_large(pred_train, K * n, 0.0f);
  assign_large(pred_valid, K * nv, 0.0f);

  std::vector<float> sorted;
  Weighted_Values weighted;
  const bool case_weights = !train->weights.empty();
  if (shard != nullptr) {
    // The starting quantiles are those of all shards' responses (below).
  } else if (case_weights) {
    // Rows of weight 0 take no part in the starting values.
    for (std::size_t r = 0; r < n; ++r) {
      if (train->weights[r] > 0.0f) weighted.emplace_back(y_train[r], train->weights[r]);
    }
    sort_weighted(weighted);
  } else {
    // A copy is sorted because y_train must stay in row order to match the predictions.
    sorted = y_train;
    std::sort(sorted.begin(), sorted.end());
  }
  const bool own_levels = !params->levels.empty();
  // Checked before the loop below, which would otherwise read past the end of a short list of
  // levels.
  if (own_levels && static_cast<int32_t>(params->levels.size()) != K) {
    throw std::invalid_argument("the parameter record holds a level count other than n_targets");
  }
  for (int32_t k = 1; k <= K; ++k) {
    // Without levels of their own, the targets are evenly spaced inside (0, 1): K = 3 gives 0.25,
    // 0.5 and 0.75.
    targets[k - 1] = own_levels ? params->levels[k - 1]
                                : static_cast<float>(k) / static_cast<float>(K + 1);
  }
  // Needs the complete targets, since the quantiles of all levels are asked for in one call.
  const std::vector<float> shard_quantiles =
      shard != nullptr ? shard_type7_quantiles(shard->collective, y_train, targets)
                       : std::vector<float>();
  for (int32_t k = 1; k <= K; ++k) {
    const float tau = targets[k - 1];
    float q = shard != nullptr ? shard_quantiles[k - 1]
              : case_weights   ? weighted_type7_quantile(weighted, tau)
                               : sorted_quantile(sorted, tau);
    base_values[k - 1] = q;
    std::fill_n(pred_train.begin() + (k - 1) * n, n, q);
    std::fill_n(pred_valid.begin() + (k - 1) * nv, nv, q);
  }

  const std::size_t T = static_cast<std::size_t>(params->n_rounds);
  // NA marks a round without a recorded loss, which a zero could not.
  const float na = static_cast<float>(R_NaReal);
  loss_by_level.assign(K * T, na);
  loss_total.assign(T, na);

  // A shard's sample is drawn over the rows of all shards.
  const int32_t n_sampled = shard != nullptr ? static_cast<int32_t>(shard->total_rows) : n_train;
  n_holdout = holdout_rows(params->sample_fraction, n_sampled);

  trees.reserve(T);

  inbag.reserve(static_cast<std::size_t>(n_sampled));
  grad.assign(n, 0.0f);
  row_leaf.assign(n, 0);
  round_loss.assign(K, 0.0f);
}

Trained_Model* Boosting_Model::get_trained() const {
  // best_round counts from 0, so a best round of 41 keeps 42 trees. While it is still -1 nothing
  // is kept, and the model consists of its base values alone.
  const int32_t keep = valid->empty || params->keep_rounds ? rounds_done : best_round + 1;
  auto model = std::make_unique<Trained_Model>();
  model->n_targets = params->n_targets;
  model->n_features = train->ncol;
  model->trees.assign(trees.begin(), trees.begin() + keep);
  model->learning_rate = params->learning_rate;
  model->n_trees = keep;
  model->base_values = base_values;
  // Ownership passes to the caller, who must delete the model; until here the unique_ptr frees it
  // if a copy throws.
  return model.release();
}

void Boosting_Model::release_training() {
  train_hist = TrainHist();
  // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
  // Leaves can't be fitted after this, as the responses and predictions are gone.
  std::vector<float>().swap(pred_train);
  std::vector<float>().swap(y_train);
  std::vector<float>().swap(grad);
  std::vector<int32_t>().swap(inbag);
  std::vector<int32_t>().swap(shuffle_draws);
  std::vector<int32_t>().swap(row_leaf);
  leaf_slots = Leaf_Slots();
  std::vector<char>().swap(in_sample);
  std::vector<float>().swap(grouped_residuals);
  grown = Grown_Tree();
}
