// Cross-validated choice of the number of trees and, in the likelihood modes,
// of the density bandwidth: one boosting model per fold, grown in lockstep.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bridge/Boost_Params.h"
#include "data/RMatrix.h"
#include "data/response_scale.h"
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

// Runs the search on `data` with responses y[0 .. nrow-1] (or, as `scale`
// says, one per row of data's table; narrowed to float through it) and fold
// ids folds[0 .. nrow-1] (1 .. n_folds; any other id trains every fold and
// validates none). Each fold reads data's values where they are, through
// views of its rows. Errors of the rounds ("Not enough inbag data.")
// propagate as exceptions after every fold model is released. The folds'
// draws interleave in fold order. The folds are grown one after another,
// each on up to `n_threads` threads, or side by side (see SearchHooks).
// With `out_of_fold` (nrow x n_targets doubles, level-major: k * nrow + r),
// every row's prediction by the model of its fold at the chosen round is
// written there, on the model's scale and unordered (NaN for a row of no
// fold); asking for it changes nothing else.
BestIteration best_iteration(const RMatrix& data, const double* y, const int* folds,
                             int32_t n_folds, Boost_Params* params, int32_t mode, float h_min,
                             float h_max, const SearchHooks& hooks, int32_t n_threads = 1,
                             const Response_Scale& scale = Response_Scale(),
                             double* out_of_fold = nullptr);
