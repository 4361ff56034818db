// Cross-validated choice of the number of trees and, in the likelihood modes,
// of the density bandwidth: one boosting model per fold, grown in lockstep.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bridge/Boost_Params.h"
#include "data/RMatrix.h"
#include "data/uniform_draws.h"
#include "data/r_runtime.h"

struct BestIteration {
  int32_t ntrees = 0;   // trees of the best round; 0 when no round ran
  float h = 0.0f;       // chosen bandwidth; 0 in the plain loss mode
};

// Steps outside the numeric work, taken at fixed points of the search; any of
// them may throw to abandon it. R's generator state is loaded once all fold
// models exist and saved after the last round and the final bandwidth search;
// when the search is abandoned it is not saved. `between_rounds` runs before
// every round but the first (for instance to check for a user interrupt);
// `round_scored` only observes.
struct SearchHooks {
  void (*load_rng)() = GetRNGstate;
  void (*save_rng)() = PutRNGstate;
  // Optional, in place of the two above: R's generator state copied out when
  // it is the Mersenne-Twister (else false, and the two above are used), and
  // a copy's state written back as R's. With them, and several threads, the
  // folds grow side by side, drawing exactly the numbers R's stream would
  // give them in turn.
  bool (*copy_rng)(Mersenne_State* out) = nullptr;
  void (*restore_rng)(const Mersenne_State& state) = nullptr;
  void (*between_rounds)() = nullptr;
  // After every round: its index (from 0) and its score, the summed
  // validation loss or the log-likelihood at the round's bandwidth.
  void (*round_scored)(void* context, int32_t round, float score) = nullptr;
  void* context = nullptr;
};

// Scoring modes: <= 1 validation loss; 3 validation loss, then one bandwidth
// search on the best round's predictions; 2 and > 3 smoothed likelihood with
// a bandwidth tuned every round.
inline bool scores_by_likelihood(int32_t mode) { return mode == 2 || mode > 3; }
inline bool tunes_bandwidth(int32_t mode) { return mode > 1; }

// Number of folds: the largest of folds[0 .. nrow-1]; nrow >= 1.
inline int32_t count_folds(const int* folds, int32_t nrow) {
  int32_t largest = folds[0];
  for (int32_t i = 1; i < nrow; ++i) {
    if (folds[i] > largest) largest = folds[i];
  }
  return largest;
}

// Doubles the fold matrices take in all: every row is copied once per fold,
// as a training or a validation row.
inline std::size_t fold_values_needed(int32_t n_folds, int32_t nrow, int32_t ncol) {
  return static_cast<std::size_t>(n_folds) * static_cast<std::size_t>(nrow) *
         static_cast<std::size_t>(ncol);
}

// Runs the search on `data` with responses y[0 .. nrow-1] and fold ids
// folds[0 .. nrow-1] (1 .. n_folds; any other id trains every fold and
// validates none). `fold_values` must hold fold_values_needed(...) doubles
// and outlive the call. Errors of the rounds ("Not enough inbag data.")
// propagate as exceptions after every fold model is released. The folds'
// draws interleave in fold order. The folds are grown one after another,
// each on up to `n_threads` threads, or side by side (see SearchHooks).
// With `out_of_fold` (nrow x n_targets doubles, level-major: k * nrow + r),
// every row's prediction by the model of its fold at the chosen round is
// written there, on the model's scale and unordered (NaN for a row of no
// fold); asking for it changes nothing else.
BestIteration best_iteration(const RMatrix& data, const double* y, const int* folds,
                             int32_t n_folds, Boost_Params* params, int32_t mode, float h_min,
                             float h_max, double* fold_values, const SearchHooks& hooks,
                             int32_t n_threads = 1, double* out_of_fold = nullptr);
