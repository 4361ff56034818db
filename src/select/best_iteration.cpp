#include "select/best_iteration.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "boost/Boosting_Model.h"
#include "boost/round_history.h"
#include "data/huge_pages.h"
#include "data/matrix_values.h"
#include "data/parallel.h"
#include "data/uniform_draws.h"
#include "select/bandwidth_search.h"
#include "select/likelihood.h"

namespace {

// Everything one fold needs. The model borrows the two matrices, views of
// the fold's rows of the data.
struct Fold {
  std::unique_ptr<RMatrix> train;
  std::unique_ptr<RMatrix> valid;
  std::unique_ptr<Boosting_Model> model;
  std::vector<float> isotonic;   // likelihood and bandwidth scoring input
};

// Threads for `count` folds side by side: one a fold, at most `n_threads`.
int32_t fold_teams(int32_t n_threads, std::size_t count) {
  return static_cast<int32_t>(std::min<int64_t>(n_threads, static_cast<int64_t>(count)));
}

// A fold matrix over `rows` of `data`: a view that reads data's values
// where they are, with the rows' case weights.
std::unique_ptr<RMatrix> fold_rows(const RMatrix& data, const std::vector<int32_t>& rows) {
  return std::make_unique<RMatrix>(row_view(data, rows.data(), static_cast<int32_t>(rows.size())));
}

// Builds every fold: views of its training and validation rows (no value is
// copied) and its model. With several threads and folds, the folds are
// built side by side, one thread each; nothing here draws a random number.
// Where building fails, the first failing fold in fold order reports.
void prepare_folds(const RMatrix& data, const std::vector<float>& y,
                   const std::vector<int32_t>& fold_of_row, Boost_Params* params,
                   int32_t n_threads, std::vector<Fold>& folds) {
  const std::size_t n_folds = folds.size();
  const int32_t teams = fold_teams(n_threads, n_folds);
  const int32_t inner = teams > 1 ? 1 : n_threads;
  std::vector<std::exception_ptr> failures(n_folds);
  parallel_for(static_cast<int64_t>(n_folds), teams, [&](int64_t i) {
    const std::size_t f = static_cast<std::size_t>(i);
    try {
      Fold& fold = folds[f];
      std::vector<int32_t> train_rows;
      std::vector<int32_t> valid_rows;
      for (std::size_t r = 0; r < y.size(); ++r) {
        (fold_of_row[r] == static_cast<int32_t>(f) ? valid_rows : train_rows)
            .push_back(static_cast<int32_t>(r));
      }
      fold.train = fold_rows(data, train_rows);
      fold.valid = fold_rows(data, valid_rows);
      // The responses go to the model, which keeps the only copy.
      std::vector<float> y_train;
      y_train.reserve(train_rows.size());
      for (int32_t r : train_rows) y_train.push_back(y[r]);
      std::vector<float> y_valid;
      y_valid.reserve(valid_rows.size());
      for (int32_t r : valid_rows) y_valid.push_back(y[r]);
      fold.model = std::make_unique<Boosting_Model>(fold.train.get(), fold.valid.get(),
                                                    std::move(y_train), std::move(y_valid),
                                                    params, inner);
      fold.model->n_threads = n_threads;
    } catch (...) {
      failures[f] = std::current_exception();
    }
  });
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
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

void make_isotonic(std::vector<Fold>& folds, int32_t n_targets, int32_t n_threads) {
  for (Fold& fold : folds) {
    isotonic_rows(fold.model->pred_valid, fold.model->n_valid, n_targets, fold.isotonic,
                  n_threads);
  }
}

// The validation predictions of the best round (`rounds` trees), formed
// again from the trees instead of copied at every better round, into each
// fold's `isotonic` buffer (not yet ordered): the folds side by side, one
// thread a fold.
void best_predictions(std::vector<Fold>& folds, int32_t rounds, int32_t n_threads) {
  const int32_t teams = fold_teams(n_threads, folds.size());
  for (Fold& fold : folds) fold.model->n_threads = teams > 1 ? 1 : n_threads;
  parallel_for(static_cast<int64_t>(folds.size()), teams, [&](int64_t f) {
    Fold& fold = folds[static_cast<std::size_t>(f)];
    fold.model->validation_predictions(rounds, fold.isotonic);
  });
}

// Makes every row of each fold's `isotonic` buffer non-decreasing, in place.
void order_rows(std::vector<Fold>& folds, int32_t n_targets, int32_t n_threads) {
  for (Fold& fold : folds) {
    isotonic_rows(fold.isotonic, fold.model->n_valid, n_targets, fold.isotonic, n_threads);
  }
}

// The folds' draws made side by side. R's stream gives fold 0 of a round
// its draws, then fold 1, and so on; so each fold draws from a copy of the
// generator advanced past the draws the folds before it are expected to
// make (as many as they made in the previous round: the sample, the level
// and a tree's share of the features are fixed in number, the feature orders
// one per node that may split).
// Once the folds have grown their trees, fold f's start is checked against
// where fold f - 1's draws really ended; from the first fold that started
// elsewhere on, the folds grow their trees again, side by side, from starts
// expected anew. So every fold sees exactly the numbers the rounds in turn
// would give it, and a wrong guess costs a second wave of growth.
struct Side_By_Side {
  Mersenne_State stream;                   // R's stream where the next round begins
  std::vector<Mersenne_State> fold_draws;  // each fold's copy, advanced by its draws
  std::vector<Mersenne_State> starts;      // where each fold's copy began
  std::vector<int64_t> last_made;          // draws each fold made in its last round
  int32_t rounds_in_turn = 1;              // rounds to run in turn before side by side again
};

// Rounds run in turn after a side-by-side round needed more than two waves:
// the trees' node counts then vary from round to round, which small folds'
// trees do, and guessing wrong costs more than it saves.
constexpr int32_t kRoundsInTurnAfterMisses = 8;

// Whether any round can draw rows for the leaf quantiles after its tree is
// grown (a leaf budget below a fold's sample size): such draws would follow
// the tree's in R's stream, so the folds then take turns.
bool leaves_may_draw(const Boost_Params& params, const std::vector<Fold>& folds) {
  if (params.leaf_budget <= 0) return false;
  for (const Fold& fold : folds) {
    if (params.leaf_budget < fold.model->n_train) return true;
  }
  return false;
}

// One round of every fold from the generator copy `side.stream`, folds in
// turn, each fold using `n_threads` threads; records each fold's draws.
void round_in_turn(std::vector<Fold>& folds, Side_By_Side& side, int32_t n_threads) {
  for (std::size_t f = 0; f < folds.size(); ++f) {
    Boosting_Model& model = *folds[f].model;
    model.n_threads = n_threads;
    model.draws = Uniform_Draws{&side.stream, 0};
    model.add_one();
    side.last_made[f] = model.draws.made;
  }
}

// Points the draws of folds `from` onwards at their expected starts: fold
// `from` begins where fold from - 1's draws ended (or the round's stream),
// each later one past the draws expected of the folds before it.
void expect_starts(std::vector<Fold>& folds, Side_By_Side& side, std::size_t from) {
  const std::size_t n_folds = folds.size();
  side.starts[from] = from == 0 ? side.stream : side.fold_draws[from - 1];
  for (std::size_t f = from + 1; f < n_folds; ++f) {
    side.starts[f] = side.starts[f - 1];
    mersenne_skip(side.starts[f], side.last_made[f - 1]);
  }
  for (std::size_t f = from; f < n_folds; ++f) {
    side.fold_draws[f] = side.starts[f];
    folds[f].model->draws = Uniform_Draws{&side.fold_draws[f], 0};
  }
}

// The first fold from `from` + 1 on whose draws did not begin where the
// previous fold's ended, or the number of folds.
std::size_t first_wrong_start(const Side_By_Side& side, std::size_t from, std::size_t n_folds) {
  for (std::size_t f = from + 1; f < n_folds; ++f) {
    if (!same_state(side.starts[f], side.fold_draws[f - 1])) return f;
  }
  return n_folds;
}

// The first wave: every fold's growth, then every fold's finish, taken from
// one queue by the threads in that order, so a thread done growing goes on
// to finish folds while the others still grow. A fold is finished once it and
// every fold before it have grown and the chain of starts up to it is right.
// Returns the first fold left unfinished (its start, or an earlier fold's,
// was wrong), or the number of folds.
std::size_t first_wave(std::vector<Fold>& folds, int32_t n_threads, Side_By_Side& side) {
  const std::size_t n_folds = folds.size();
  std::unique_ptr<std::atomic<bool>[]> grown(new std::atomic<bool>[n_folds]);
  for (std::size_t f = 0; f < n_folds; ++f) grown[f].store(false);
  std::vector<char> finished(n_folds, 0);
  std::vector<std::exception_ptr> failures(n_folds);
  std::atomic<bool> failed(false);
  std::atomic<std::size_t> next_task(0);
  const int32_t teams = fold_teams(n_threads, n_folds);
  parallel_for(teams, teams, [&](int64_t) {
    for (;;) {
      const std::size_t task = next_task.fetch_add(1);
      if (task >= 2 * n_folds) return;
      if (task < n_folds) {
        try {
          folds[task].model->grow_round();
        } catch (...) {
          failures[task] = std::current_exception();
          failed.store(true);
        }
        grown[task].store(true, std::memory_order_release);
        continue;
      }
      const std::size_t f = task - n_folds;
      // Every growth was handed out before any finish, so those still
      // running end soon; a finish waits for the ones up to its fold.
      for (std::size_t j = 0; j <= f; ++j) {
        while (!grown[j].load(std::memory_order_acquire)) std::this_thread::yield();
      }
      if (failed.load() || first_wrong_start(side, 0, f + 1) <= f) continue;
      try {
        folds[f].model->finish_round();
        finished[f] = 1;
      } catch (...) {
        failures[f] = std::current_exception();
        failed.store(true);
      }
    }
  });
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  for (std::size_t f = 0; f < n_folds; ++f) side.last_made[f] = folds[f].model->draws.made;
  std::size_t unfinished = 0;
  while (unfinished < n_folds && finished[unfinished]) ++unfinished;
  return unfinished;
}

// Runs `step` on every fold from `from` on, side by side on up to
// `n_threads` threads: one thread a fold, or all of them for a fold alone.
void run_folds_from(std::vector<Fold>& folds, std::size_t from, int32_t n_threads,
                    void (Boosting_Model::*step)()) {
  const std::size_t count = folds.size() - from;
  for (std::size_t f = from; f < folds.size(); ++f) {
    folds[f].model->n_threads = count == 1 ? n_threads : 1;
  }
  parallel_for(static_cast<int64_t>(count), fold_teams(n_threads, count), [&](int64_t i) {
    (folds[from + static_cast<std::size_t>(i)].model.get()->*step)();
  });
}

// One round of every fold, the folds side by side on up to `n_threads`
// threads (one thread each, or all of them for a fold growing alone).
// Returns the number of waves of growth it took.
int32_t round_side_by_side(std::vector<Fold>& folds, Side_By_Side& side, int32_t n_threads) {
  const std::size_t n_folds = folds.size();
  side.starts.resize(n_folds);
  for (Fold& fold : folds) fold.model->n_threads = 1;
  expect_starts(folds, side, 0);
  const std::size_t unfinished = first_wave(folds, n_threads, side);
  int32_t waves = 1;
  // Folds from the first wrong start on grow again, from starts expected
  // anew; each wave puts at least one more fold right.
  std::size_t from = unfinished;
  while (from < n_folds) {
    ++waves;
    expect_starts(folds, side, from);
    run_folds_from(folds, from, n_threads, &Boosting_Model::grow_round);
    // A wrong fold's draws still tell how many the next wave should expect.
    for (std::size_t f = from; f < n_folds; ++f) side.last_made[f] = folds[f].model->draws.made;
    from = first_wrong_start(side, from, n_folds);
  }
  side.stream = side.fold_draws[n_folds - 1];
  if (unfinished < n_folds) {
    run_folds_from(folds, unfinished, n_threads, &Boosting_Model::finish_round);
  }
  return waves;
}

// One round of every fold with the draws from `side`: in turn after a start
// or a round of many waves, else side by side.
void round_from_copy(std::vector<Fold>& folds, Side_By_Side& side, int32_t n_threads) {
  if (side.rounds_in_turn > 0) {
    --side.rounds_in_turn;
    round_in_turn(folds, side, n_threads);
    return;
  }
  if (round_side_by_side(folds, side, n_threads) > 2) {
    side.rounds_in_turn = kRoundsInTurnAfterMisses;
  }
}

// Each row's place among its fold's validation rows (prepare_folds() takes
// them in row order), or -1 for a row of no fold.
std::vector<int32_t> fold_positions(const int* folds_in, int32_t nrow, std::size_t n_folds) {
  std::vector<int32_t> out(static_cast<std::size_t>(nrow), -1);
  std::vector<int32_t> next(n_folds, 0);
  for (int32_t r = 0; r < nrow; ++r) {
    if (folds_in[r] >= 1) out[r] = next[static_cast<std::size_t>(folds_in[r] - 1)]++;
  }
  return out;
}

// Writes every row's prediction (each fold's `pred`, level-major over its
// validation rows) into `out` (level-major over all rows), NaN for rows of no
// fold, or for all rows without `pred`; rows in blocks on up to `n_threads`
// threads, each row's entries by one.
template <typename Pred>
void write_out_of_fold(const std::vector<Fold>& folds, const int* folds_in,
                       const std::vector<int32_t>& position, const Pred& pred, bool has_best,
                       int32_t n_targets, double* out, int32_t n_threads) {
  const int64_t rows = static_cast<int64_t>(position.size());
  const std::size_t stride = static_cast<std::size_t>(rows);
  constexpr int64_t kBlock = 4096;
  parallel_blocks(rows, kBlock, threads_for(rows * n_targets, 16 * kBlock, n_threads),
                  [&](int64_t begin, int64_t end) {
    for (int64_t r = begin; r < end; ++r) {
      const int32_t i = position[static_cast<std::size_t>(r)];
      const Fold* fold = has_best && i >= 0 ? &folds[static_cast<std::size_t>(folds_in[r] - 1)]
                                            : nullptr;
      const std::vector<float>* from = fold != nullptr ? &pred(*fold) : nullptr;
      const std::size_t n_valid =
          fold != nullptr ? static_cast<std::size_t>(fold->model->n_valid) : 0;
      for (int32_t k = 0; k < n_targets; ++k) {
        out[static_cast<std::size_t>(k) * stride + static_cast<std::size_t>(r)] =
            from != nullptr
                ? static_cast<double>((*from)[static_cast<std::size_t>(k) * n_valid +
                                              static_cast<std::size_t>(i)])
                : std::numeric_limits<double>::quiet_NaN();
      }
    }
  });
}

// The best round's predictions back from `out` into each fold's `isotonic`
// buffer (not yet ordered): the doubles hold the floats exactly.
void read_out_of_fold(std::vector<Fold>& folds, const int* folds_in,
                      const std::vector<int32_t>& position, int32_t n_targets,
                      const double* out) {
  const std::size_t stride = position.size();
  for (Fold& fold : folds) {
    assign_large(fold.isotonic,
                 static_cast<std::size_t>(n_targets) * static_cast<std::size_t>(fold.model->n_valid),
                 0.0f);
  }
  for (std::size_t r = 0; r < stride; ++r) {
    const int32_t i = position[r];
    if (i < 0) continue;
    Fold& fold = folds[static_cast<std::size_t>(folds_in[r] - 1)];
    const std::size_t n_valid = static_cast<std::size_t>(fold.model->n_valid);
    for (int32_t k = 0; k < n_targets; ++k) {
      fold.isotonic[static_cast<std::size_t>(k) * n_valid + static_cast<std::size_t>(i)] =
          static_cast<float>(out[static_cast<std::size_t>(k) * stride + r]);
    }
  }
}

}  // namespace

BestIteration best_iteration(const RMatrix& data, const double* y, const int* folds_in,
                             int32_t n_folds, Boost_Params* params, int32_t mode, float h_min,
                             float h_max, const SearchHooks& hooks, int32_t n_threads,
                             const Response_Scale& scale, double* out_of_fold) {
  const int32_t nrow = data.nrow;
  std::vector<Fold> folds(n_folds > 0 ? n_folds : 0);
  {
    // Needed only to build the folds, which keep their own parts of them.
    std::vector<float> response(nrow);
    std::vector<int32_t> fold_of_row(nrow);
    for (int32_t i = 0; i < nrow; ++i) {
      response[i] = scale.narrow(y[scale.by_table_row ? source_row(data, i) : i]);
      // Ids below 1 (and NA, the smallest integer) belong to no fold.
      fold_of_row[i] = folds_in[i] >= 1 ? folds_in[i] - 1 : -1;
    }
    prepare_folds(data, response, fold_of_row, params, n_threads, folds);
  }

  const bool by_likelihood = scores_by_likelihood(mode);
  const bool bandwidth_at_best = mode == 3;
  const int32_t n_targets = params->n_targets;
  const float lo = h_min;
  const float hi = h_max;
  const float range = hi - lo;
  const float step = range / 100.0f;
  auto score = [&folds, n_threads](float h) { return bandwidth_score(folds, h, n_threads); };

  // Every row's prediction at the best round so far goes straight into
  // `out_of_fold` when a round improves on the best, so that neither a copy
  // of the folds' predictions nor a second walk of their rows through the
  // trees is needed at the end.
  const std::vector<int32_t> position =
      out_of_fold != nullptr ? fold_positions(folds_in, nrow, folds.size())
                             : std::vector<int32_t>();
  auto keep_best = [&] {
    if (out_of_fold == nullptr) return;
    write_out_of_fold(folds, folds_in, position,
                      [](const Fold& fold) -> const std::vector<float>& {
                        return fold.model->pred_valid;
                      },
                      true, n_targets, out_of_fold, n_threads);
  };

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

  // With several threads and folds, the folds grow side by side from copies
  // of R's generator when it is the Mersenne-Twister (the default kind).
  Side_By_Side side;
  bool side_by_side = n_threads > 1 && folds.size() > 1 && hooks.copy_rng != nullptr &&
                      hooks.restore_rng != nullptr && !leaves_may_draw(*params, folds);
  if (side_by_side) side_by_side = hooks.copy_rng(&side.stream);
  if (side_by_side) {
    side.fold_draws.resize(folds.size());
    side.last_made.assign(folds.size(), 0);
  } else {
    hooks.load_rng();
  }
  for (int32_t r = 0; r < params->n_rounds;) {
    if (side_by_side) {
      round_from_copy(folds, side, n_threads);
    } else {
      for (Fold& fold : folds) fold.model->add_one();
    }

    if (by_likelihood) {
      make_isotonic(folds, n_targets, n_threads);
      const BandwidthPoint p = r == 0 ? golden_section_search(lo, hi, step, score)
                                      : bandwidth_climb(bandwidth, step, score);
      bandwidth = p.h;
      if (hooks.round_scored != nullptr) hooks.round_scored(hooks.context, r, p.score);
      if (best < 0 || p.score > best_score) {
        best = r;
        best_score = p.score;
        best_bandwidth = bandwidth;
        keep_best();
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
        keep_best();
      }
      if (by_gain) totals.push_back(total);
    }

    if (r - best >= params->patience) break;
    if (by_gain && gain_stalled(totals.data(), r, params->patience, params->tolerance)) break;
    ++r;
    if (r >= params->n_rounds) break;
    if (hooks.between_rounds != nullptr) hooks.between_rounds();
  }

  if (out_of_fold != nullptr && best < 0) {
    write_out_of_fold(folds, folds_in, position,
                      [](const Fold& fold) -> const std::vector<float>& { return fold.isotonic; },
                      false, n_targets, out_of_fold, n_threads);
  }
  if (bandwidth_at_best && best >= 0) {
    // The rounds are over: the training rows' buffers make room for the
    // best round's validation predictions, read back from `out_of_fold` or
    // formed again from the trees.
    for (Fold& fold : folds) fold.model->release_training();
    if (out_of_fold != nullptr) {
      read_out_of_fold(folds, folds_in, position, n_targets, out_of_fold);
    } else {
      best_predictions(folds, best + 1, n_threads);
    }
  }
  if (bandwidth_at_best && best >= 0) {
    order_rows(folds, n_targets, n_threads);
    best_bandwidth = golden_section_search(lo, hi, step, score).h;
  }
  if (side_by_side) {
    hooks.restore_rng(side.stream);
  } else {
    hooks.save_rng();
  }

  BestIteration result;
  result.ntrees = best + 1;
  result.h = tunes_bandwidth(mode) ? best_bandwidth : 0.0f;
  return result;
}
