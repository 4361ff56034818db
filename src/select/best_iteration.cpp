#include "select/best_iteration.h"

#include <memory>
#include <vector>

#include "boost/Boosting_Model.h"
#include "boost/round_history.h"
#include "data/parallel.h"
#include "select/bandwidth_search.h"
#include "select/likelihood.h"

namespace {

// Everything one fold needs. The model borrows the two matrices, whose values
// live in the caller's buffer.
struct Fold {
  std::unique_ptr<RMatrix> train;
  std::unique_ptr<RMatrix> valid;
  std::vector<float> y_train;
  std::vector<float> y_valid;
  std::unique_ptr<Boosting_Model> model;
  std::vector<float> isotonic;   // likelihood and bandwidth scoring input
  std::vector<float> saved;      // best round's validation predictions (mode 3)
};

// Below this many values per thread a fold's copy stays on one thread.
constexpr int64_t kCopyValuesPerThread = 1 << 18;

// A fold matrix over `rows` of `data`, its values copied column by column
// into `values`, a column per thread at a time.
std::unique_ptr<RMatrix> copy_rows(const RMatrix& data, const std::vector<int32_t>& rows,
                                   double* values, int32_t n_threads) {
  const std::size_t n = rows.size();
  const std::size_t nrow = static_cast<std::size_t>(data.nrow);
  const int32_t* picked = rows.data();
  const int32_t teams = threads_for(static_cast<int64_t>(n) * data.ncol, kCopyValuesPerThread,
                                    n_threads);
  parallel_for(data.ncol, teams, [&](int64_t j) {
    const double* column = data.data + static_cast<std::size_t>(j) * nrow;
    double* out = values + static_cast<std::size_t>(j) * n;
    for (std::size_t k = 0; k < n; ++k) out[k] = column[picked[k]];
  });
  auto m = std::make_unique<RMatrix>();
  m->data = values;
  m->nrow = static_cast<int32_t>(n);
  m->ncol = data.ncol;
  m->categorical = data.categorical;
  m->n_levels = data.n_levels;
  m->empty = false;
  if (!data.weights.empty()) {
    m->weights.reserve(n);
    for (std::size_t k = 0; k < n; ++k) m->weights.push_back(data.weights[rows[k]]);
  }
  return m;
}

void prepare_folds(const RMatrix& data, const std::vector<float>& y,
                   const std::vector<int32_t>& fold_of_row, Boost_Params* params,
                   double* fold_values, int32_t n_threads, std::vector<Fold>& folds) {
  std::vector<int32_t> train_rows;
  std::vector<int32_t> valid_rows;
  train_rows.reserve(y.size());
  valid_rows.reserve(y.size());
  double* cursor = fold_values;
  const std::size_t ncol = static_cast<std::size_t>(data.ncol);

  for (std::size_t f = 0; f < folds.size(); ++f) {
    Fold& fold = folds[f];
    train_rows.clear();
    valid_rows.clear();
    for (std::size_t i = 0; i < y.size(); ++i) {
      (fold_of_row[i] == static_cast<int32_t>(f) ? valid_rows : train_rows)
          .push_back(static_cast<int32_t>(i));
    }
    fold.train = copy_rows(data, train_rows, cursor, n_threads);
    cursor += ncol * train_rows.size();
    fold.valid = copy_rows(data, valid_rows, cursor, n_threads);
    cursor += ncol * valid_rows.size();

    fold.y_train.reserve(train_rows.size());
    for (int32_t r : train_rows) fold.y_train.push_back(y[r]);
    fold.y_valid.reserve(valid_rows.size());
    for (int32_t r : valid_rows) fold.y_valid.push_back(y[r]);

    fold.model = std::make_unique<Boosting_Model>(fold.train.get(), fold.valid.get(),
                                                  fold.y_train, fold.y_valid, params, n_threads);
  }
}

// What a fold's mean validation loss is multiplied by to add up the folds:
// its row count, or with case weights its total weight (the same for unit
// weights), so the sum is the loss over all held-out rows.
float validation_mass(const Fold& fold) {
  if (fold.valid->weights.empty()) return static_cast<float>(fold.model->n_valid);
  float total = 0.0f;
  for (float w : fold.valid->weights) total = total + w;
  return total;
}

// Sum over the folds of each model's smoothed log-likelihood of its isotonic
// validation predictions at bandwidth h.
float bandwidth_score(const std::vector<Fold>& folds, float h, int32_t n_threads) {
  float total = 0.0f;
  for (const Fold& fold : folds) {
    const Boosting_Model& m = *fold.model;
    const float* levels = m.targets.data();
    total = total + smoothed_log_likelihood(levels, levels + m.targets.size(),
                                            fold.isotonic.data(), m.y_valid.data(), m.n_valid, h,
                                            n_threads);
  }
  return total;
}

void make_isotonic(std::vector<Fold>& folds, int32_t n_targets, bool from_saved,
                   int32_t n_threads) {
  for (Fold& fold : folds) {
    const std::vector<float>& pred = from_saved ? fold.saved : fold.model->pred_valid;
    isotonic_rows(pred, fold.model->n_valid, n_targets, fold.isotonic, n_threads);
  }
}

}  // namespace

BestIteration best_iteration(const RMatrix& data, const double* y, const int* folds_in,
                             int32_t n_folds, Boost_Params* params, int32_t mode, float h_min,
                             float h_max, double* fold_values, const SearchHooks& hooks,
                             int32_t n_threads) {
  const int32_t nrow = data.nrow;
  std::vector<float> response(nrow);
  std::vector<int32_t> fold_of_row(nrow);
  for (int32_t i = 0; i < nrow; ++i) {
    response[i] = static_cast<float>(y[i]);
    // Ids below 1 (and NA, the smallest integer) belong to no fold.
    fold_of_row[i] = folds_in[i] >= 1 ? folds_in[i] - 1 : -1;
  }

  std::vector<Fold> folds(n_folds > 0 ? n_folds : 0);
  prepare_folds(data, response, fold_of_row, params, fold_values, n_threads, folds);

  const bool by_likelihood = scores_by_likelihood(mode);
  const bool keep_best_predictions = mode == 3;
  const int32_t n_targets = params->n_targets;
  const float lo = h_min;
  const float hi = h_max;
  const float range = hi - lo;
  const float step = range / 100.0f;
  auto score = [&folds, n_threads](float h) { return bandwidth_score(folds, h, n_threads); };

  int32_t best = -1;
  float best_loss = static_cast<float>(R_PosInf);
  float best_score = static_cast<float>(R_NegInf);
  float bandwidth = 0.0f;
  float best_bandwidth = 0.0f;
  // The loss modes' round totals, for the relative-gain stop. A
  // log-likelihood has no natural zero to measure a relative gain from, so
  // the likelihood mode stops by patience alone.
  const bool by_gain = !by_likelihood && params->tolerance > 0.0f;
  std::vector<float> totals;

  hooks.load_rng();
  for (int32_t r = 0; r < params->n_rounds;) {
    for (Fold& fold : folds) fold.model->add_one();

    if (by_likelihood) {
      make_isotonic(folds, n_targets, false, n_threads);
      const BandwidthPoint p = r == 0 ? golden_section_search(lo, hi, step, score)
                                      : bandwidth_climb(bandwidth, step, score);
      bandwidth = p.h;
      if (hooks.round_scored != nullptr) hooks.round_scored(hooks.context, r, p.score);
      if (best < 0 || p.score > best_score) {
        best = r;
        best_score = p.score;
        best_bandwidth = bandwidth;
      }
    } else {
      float total = 0.0f;
      for (const Fold& fold : folds) {
        total = total + validation_mass(fold) * fold.model->loss_total[r];
      }
      if (hooks.round_scored != nullptr) hooks.round_scored(hooks.context, r, total);
      if (best < 0 || total < best_loss) {
        best = r;
        best_loss = total;
        if (keep_best_predictions) {
          for (Fold& fold : folds) fold.saved = fold.model->pred_valid;
        }
      }
      if (by_gain) totals.push_back(total);
    }

    if (r - best >= params->patience) break;
    if (by_gain && gain_stalled(totals.data(), r, params->patience, params->tolerance)) break;
    ++r;
    if (r >= params->n_rounds) break;
    if (hooks.between_rounds != nullptr) hooks.between_rounds();
  }

  if (keep_best_predictions && best >= 0) {
    make_isotonic(folds, n_targets, true, n_threads);
    best_bandwidth = golden_section_search(lo, hi, step, score).h;
  }
  hooks.save_rng();

  BestIteration result;
  result.ntrees = best + 1;
  result.h = tunes_bandwidth(mode) ? best_bandwidth : 0.0f;
  return result;
}
