/*
 * Runs best_iteration on small made-up data and compares its tree count and bandwidth with a model
 * trained by hand, with repeated searches and with searches on several threads. The hooks handed
 * to a search count how often the generator is loaded and saved and how often the gap between
 * rounds is reached, or throw there to imitate an interrupt. The counters are globals and the
 * uniform draws come from the fake R generator, so every comparison first puts both back to a
 * known state. Results are compared exactly, since equal draws must give equal trees.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include "boost/Boosting_Model.h"
#include "fake_r.h"
#include "select/bandwidth_search.h"
#include "select/best_iteration.h"
#include "select/likelihood.h"
#include "test_helpers.h"

namespace {

// Written by the hook functions and zeroed by counting_hooks, so they describe the search whose
// hooks were made last and must be read before the next counting_hooks call.
int loads = 0, saves = 0, between = 0, stop_before_round = -1;
void count_load() { ++loads; }
void count_save() { ++saves; }
void count_between() {
  ++between;
  // The counter is raised first, so a stop before round 3 throws on the second call (2 + 1 == 3)
  // and leaves `between` at 2. The default of -1 never matches.
  if (between + 1 == stop_before_round) throw std::runtime_error("stop");
}

SearchHooks counting_hooks(int stop_before = -1) {
  loads = saves = between = 0;
  stop_before_round = stop_before;
  SearchHooks hooks;
  hooks.load_rng = count_load;
  hooks.save_rng = count_save;
  hooks.between_rounds = count_between;
  return hooks;
}

// One fold (id 1) validated on its rows and trained on the rows whose id is 0,
// negative or NA, so the search must agree with a single model built by hand.
struct One_Fold {
  std::vector<double> x;
  std::vector<double> y;
  std::vector<int> folds;
  Boost_Params params{3, 25, 3, 2, 2, 0.3f, 0.8f, 16, 16};
  RMatrix data;

  One_Fold() {
    const int n = 48;
    for (int i = 0; i < n; ++i) {
      // 37 and 48 share no factor, so each of 0/48 .. 47/48 occurs once in shuffled order: row 1
      // gets 37/48, row 2 gets 26/48.
      const double xi = (i * 37 % n) / static_cast<double>(n);
      x.push_back(xi);
      y.push_back(3.0 * xi + std::sin(7.0 * i));  // a fixed, irregular noise
      // Over 48 rows the pattern repeats 8 times: 8 rows validate and 40 train (24 with id 0, 8
      // negative, 8 NA).
      const int pattern[] = {0, 1, -2, 0, R_NaInt, 0};
      folds.push_back(pattern[i % 6]);
    }
    data = make_matrix(x, n, 1);
  }

  BestIteration search(int mode, float lo, float hi, const SearchHooks& hooks) {
    // Each search starts from the same seed, which is what makes two calls comparable.
    fake_r::reset_generator(7);
    return best_iteration(data, y.data(), folds.data(), 1, &params, mode, lo, hi, hooks);
  }
};

TEST(BestIteration, LossModesMatchOneModelTrainedByHand) {
  One_Fold fx;
  std::vector<double> xt, xv;
  std::vector<float> yt, yv;
  for (size_t i = 0; i < fx.y.size(); ++i) {
    (fx.folds[i] == 1 ? xv : xt).push_back(fx.x[i]);
    (fx.folds[i] == 1 ? yv : yt).push_back(static_cast<float>(fx.y[i]));
  }
  RMatrix train = make_matrix(xt, static_cast<int>(xt.size()), 1);
  RMatrix valid = make_matrix(xv, static_cast<int>(xv.size()), 1);
  Boosting_Model model(&train, &valid, yt, yv, &fx.params);
  // The model's own early stopping is the loss-mode rule for a single fold.
  fake_r::reset_generator(7);
  std::vector<float> best_pred;
  int rounds = 0;
  // best_round is 0-based and `rounds` is already raised when it is compared. The predictions are
  // copied at each new best because later rounds move pred_valid on.
  while (rounds < fx.params.n_rounds && !model.stopped) {
    model.add_one();
    ++rounds;
    if (model.best_round == rounds - 1) best_pred = model.pred_valid;
  }
  ASSERT_TRUE(model.stopped) << "the fixture should stop early";

  const BestIteration plain = fx.search(1, 0.05f, 1.5f, counting_hooks());
  EXPECT_EQ(plain.ntrees, model.best_round + 1);
  EXPECT_EQ(plain.h, 0.0f);
  // The hook runs only between two rounds, so the last round adds no call.
  EXPECT_EQ(between, rounds - 1);
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(saves, 1);

  // Mode 3 searches the bandwidth once, on the best round's predictions.
  std::vector<float> iso;
  isotonic_rows(best_pred, model.n_valid, 3, iso);
  // The same bounds and a tolerance of a hundredth of the range (0.0145) retrace the search's own
  // probes, so h can be compared exactly.
  const BandwidthPoint expected = golden_section_search(
      0.05f, 1.5f, (1.5f - 0.05f) / 100.0f, [&](float h) {
        return smoothed_log_likelihood(model.targets.data(), model.targets.data() + 3,
                                       iso.data(), model.y_valid.data(), model.n_valid, h);
      });
  const BestIteration mode3 = fx.search(3, 0.05f, 1.5f, counting_hooks());
  EXPECT_EQ(mode3.ntrees, plain.ntrees);
  EXPECT_EQ(mode3.h, expected.h);
}

TEST(BestIteration, LikelihoodModesAreReproducibleAndAgree) {
  One_Fold fx;
  const BestIteration a = fx.search(2, 0.05f, 1.5f, counting_hooks());
  EXPECT_GE(a.ntrees, 1);
  EXPECT_LE(a.ntrees, fx.params.n_rounds);
  const BestIteration b = fx.search(2, 0.05f, 1.5f, counting_hooks());
  EXPECT_EQ(a.ntrees, b.ntrees);
  EXPECT_EQ(a.h, b.h);
  // Mode 9 must act as mode 2 does.
  const BestIteration c = fx.search(9, 0.05f, 1.5f, counting_hooks());
  EXPECT_EQ(a.ntrees, c.ntrees);
  EXPECT_EQ(a.h, c.h);
}

TEST(BestIteration, AbandonedSearchesDoNotSaveTheGenerator) {
  One_Fold fx;
  // An interrupt before the third round.
  EXPECT_THROW(fx.search(2, 0.05f, 1.5f, counting_hooks(3)), std::runtime_error);
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(saves, 0);
  EXPECT_EQ(between, 2);
  // A round that cannot sample any row.
  fx.params.sample_fraction = 0.0f;
  // Caught by hand rather than with EXPECT_THROW so that the message can be checked too.
  // counting_hooks has zeroed the counters again, so the last check concerns this search alone.
  try {
    fx.search(1, 0.05f, 1.5f, counting_hooks());
    FAIL() << "expected the sample error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Not enough inbag data.");
  }
  EXPECT_EQ(saves, 0);
}

TEST(BestIteration, NoRoundsStillBracketTheGenerator) {
  One_Fold fx;
  fx.params.n_rounds = 0;
  for (int mode : {1, 2, 3}) {
    const BestIteration r = fx.search(mode, 0.05f, 1.5f, counting_hooks());
    EXPECT_EQ(r.ntrees, 0);
    EXPECT_EQ(r.h, 0.0f);
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(saves, 1);
  }
}

// Five folds of 2 000 rows whose trees change their number of nodes that
// may split from round to round (small nodes, depth 5), so the draws the
// side-by-side folds expect are often wrong and folds grow again.
struct Five_Folds {
  std::vector<double> x;
  std::vector<double> y;
  std::vector<int> folds;
  Boost_Params params{5, 30, 30, 5, 15, 0.2f, 0.7f, 32, 0};
  RMatrix data;

  Five_Folds() {
    const int n = 2000;
    for (int i = 0; i < n; ++i) {
      // 7919 shares no factor with 2000, so the first column takes 2000 distinct, shuffled values.
      const double a = (i * 7919 % n) / static_cast<double>(n);
      const double b = std::sin(0.37 * i);
      x.push_back(a);
      y.push_back(2.0 * a + b * b + 0.5 * std::sin(11.0 * i));
      folds.push_back(i % 5 + 1);
    }
    // The matrix is stored column by column, so the second column can only be appended once the
    // first is complete.
    for (int i = 0; i < n; ++i) x.push_back(std::sin(0.37 * i));
    data = make_matrix(x, n, 2);
  }

  BestIteration search(int mode, int threads, const SearchHooks& hooks) {
    return best_iteration(data, y.data(), folds.data(), 5, &params, mode, 0.05f, 1.5f, hooks,
                          threads);
  }
};

TEST(BestIteration, SideBySideFoldsDrawWhatTheFoldsInTurnDraw) {
  Five_Folds fx;
  SearchHooks copying;
  copying.copy_rng = [](Mersenne_State* out) {
    *out = fake_r::mersenne_now();
    return true;
  };
  // use_mersenne leaves the draw count alone, so handing a state back does not count as drawing.
  copying.restore_rng = [](const Mersenne_State& s) { fake_r::use_mersenne(s); };
  for (int mode : {1, 2, 3}) {
    fake_r::reset_generator();
    // Must follow reset_generator, which switches the Mersenne-Twister off.
    fake_r::use_mersenne(fake_r::seeded_as_r_does(2024));
    const BestIteration in_turn = fx.search(mode, 1, SearchHooks());
    // The reference end state: a threaded search must leave the generator here too, or whatever
    // draws next would depend on the thread count.
    const Mersenne_State after = fake_r::mersenne_now();
    EXPECT_GT(fake_r::draws_made(), 0);
    for (int threads : {2, 3, 8}) {
      fake_r::reset_generator();
      fake_r::use_mersenne(fake_r::seeded_as_r_does(2024));
      const BestIteration side = fx.search(mode, threads, copying);
      EXPECT_EQ(fake_r::draws_made(), 0) << "the folds drew from their own copies";
      EXPECT_EQ(side.ntrees, in_turn.ntrees) << mode << ", " << threads << " threads";
      EXPECT_EQ(side.h, in_turn.h) << mode << ", " << threads << " threads";
      EXPECT_TRUE(same_state(fake_r::mersenne_now(), after)) << mode << ", " << threads;
    }
  }
  // R's generator of another kind: the folds take turns on its stream.
  SearchHooks other_kind = copying;
  // Returning false says that no state could be copied, so even with two threads the draws must go
  // through unif_rand, which the count shows.
  other_kind.copy_rng = [](Mersenne_State*) { return false; };
  fake_r::reset_generator();
  fake_r::use_mersenne(fake_r::seeded_as_r_does(2024));
  fx.search(1, 2, other_kind);
  EXPECT_GT(fake_r::draws_made(), 0);
}

}  // namespace
