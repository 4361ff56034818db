/*
 * Checks what a Boosting_Model holds right after construction (target levels, base values,
 * starting predictions, loss buffers and holdout size) and which trees get_trained hands on. No
 * boosting round is run: where trees are needed, the test puts empty ones into the model and sets
 * its round counters directly. Each case fills a Boost_Setup first and then calls build(), because
 * the model is made from the settings as they stand at that call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

#include "boost_fixture.h"

namespace {

std::vector<double> row_numbers(size_t n) {
  std::vector<double> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = static_cast<double>(i + 1);
  return x;
}

// Without given levels the targets are k / (K + 1). A type-7 quantile interpolates at position (n
// - 1) * t of the sorted responses: for {1, 2, 3, 4} at 0.5 that is position 1.5, hence 2.5, and
// for {0, 10} at 1/5 it is position 0.2, hence 2.
TEST(BoostingModel, TargetsAndTypeSevenBaseQuantiles) {
  struct Case {
    int K;
    std::vector<float> y;
    std::vector<float> targets;
    std::vector<float> base;
  };
  const std::vector<Case> cases = {
      {1, {1, 2, 3, 4}, {0.5f}, {2.5f}},
      {1, {5}, {0.5f}, {5}},
      {3, {1, 2, 3, 4, 5}, {0.25f, 0.5f, 0.75f}, {2, 3, 4}},
      {3, {5, 1, 4, 2, 3}, {0.25f, 0.5f, 0.75f}, {2, 3, 4}},  // unsorted input
      {4, {0, 10}, {1.0f / 5, 2.0f / 5, 3.0f / 5, 4.0f / 5}, {2, 4, 6, 8}},
  };
  for (const Case& c : cases) {
    Boost_Setup s;
    s.params.n_targets = c.K;
    s.y = c.y;
    s.x = row_numbers(c.y.size());
    // The setup owns the model, so the reference is good only while `s` lives and build() is not
    // called again.
    Boosting_Model& m = s.build();
    EXPECT_EQ(m.targets, c.targets);
    ASSERT_EQ(m.base_values.size(), c.base.size());
    for (size_t k = 0; k < c.base.size(); ++k) EXPECT_FLOAT_EQ(m.base_values[k], c.base[k]);
    EXPECT_EQ(m.y_train, c.y);  // the copy keeps the row order
    // Every row starts at the base value of each level.
    const size_t n = c.y.size();
    ASSERT_EQ(m.pred_train.size(), c.K * n);
    for (int k = 0; k < c.K; ++k) {
      // Predictions are stored level by level, n rows each, so row r of level k sits at k * n + r.
      for (size_t r = 0; r < n; ++r) EXPECT_EQ(m.pred_train[k * n + r], m.base_values[k]);
    }
  }
}

TEST(BoostingModel, GivenLevelsAreTheTargetsAndSetTheBaseQuantiles) {
  // y = 0 .. 100: the type-7 quantile at level t is 100 t.
  Boost_Setup s;
  s.params.n_targets = 3;
  s.params.levels = {0.025f, 0.5f, 0.975f};
  s.y.resize(101);
  for (int i = 0; i < 101; ++i) s.y[i] = static_cast<float>(100 - i);
  s.x = row_numbers(101);
  Boosting_Model& m = s.build();
  EXPECT_EQ(m.targets, s.params.levels);
  const std::vector<float> base = {2.5f, 50.0f, 97.5f};
  // A level such as 0.025 is not exact in float, so the quantile is compared with a tolerance.
  for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(m.base_values[k], base[k], 1e-4);

  // A level count other than n_targets is a broken record, not a fit.
  Boost_Setup bad;
  bad.params.n_targets = 2;
  bad.params.levels = {0.1f, 0.5f, 0.9f};
  EXPECT_THROW(bad.build(), std::invalid_argument);
}

TEST(BoostingModel, NoTrainingRowsGiveNaNBaseValues) {
  Boost_Setup s;
  Boosting_Model& m = s.build();
  EXPECT_EQ(m.n_train, 0);
  for (float b : m.base_values) EXPECT_TRUE(std::isnan(b));
}

TEST(BoostingModel, FreshStateAndBufferSizes) {
  Boost_Setup s;
  s.y = {3, 1, 2};
  s.x = row_numbers(3);
  s.params.n_rounds = 4;
  Boosting_Model& m = s.build();
  // 4 rounds times 3 levels; the totals need one slot a round.
  EXPECT_EQ(m.loss_by_level.size(), 12u);
  EXPECT_EQ(m.loss_total.size(), 4u);
  for (float v : m.loss_by_level) EXPECT_TRUE(std::isnan(v));
  for (float v : m.loss_total) EXPECT_TRUE(std::isnan(v));
  // With -1 as the best round, best_round + 1 gives 0 trees, and against an infinite best loss any
  // finite loss is an improvement.
  EXPECT_EQ(m.best_round, -1);
  EXPECT_EQ(m.best_loss, std::numeric_limits<float>::infinity());
  EXPECT_FALSE(m.stopped);
  EXPECT_EQ(m.rounds_done, 0);
  EXPECT_GE(m.trees.capacity(), 4u);
  EXPECT_EQ(m.n_valid, 0);
  EXPECT_TRUE(m.pred_valid.empty());
  // Only a leaf that draws rows fills the chosen rows' buffers.
  EXPECT_TRUE(m.inbag_pred.empty());

  Boost_Setup v;
  v.y = {3, 1, 2};
  v.x = row_numbers(3);
  v.with_valid = true;
  v.x_valid = {1, 2};
  v.y_valid = {0, 0};
  Boosting_Model& mv = v.build();
  EXPECT_EQ(mv.n_valid, 2);
  EXPECT_EQ(mv.pred_valid.size(), 6u);
  // With 2 validation rows a level, index 4 is 2 * 2 + 0: the first row of the third level.
  EXPECT_EQ(mv.pred_valid[4], mv.base_values[2]);
}

TEST(BoostingModel, HoldoutRowsRoundHalvesAwayFromZero) {
  const std::vector<std::pair<float, int>> cases = {
      {0.8f, 2}, {0.75f, 3}, {1.0f, 0}, {0.25f, 8}, {0.0f, 10}, {-1.0f, 20}};
  for (auto [fraction, expected] : cases) {
    Boost_Setup s;
    s.x = row_numbers(10);
    s.y.assign(10, 1.0f);
    s.params.sample_fraction = fraction;
    EXPECT_EQ(s.build().n_holdout, expected) << fraction;
  }
}

TEST(BoostingModel, TrainedModelKeepsTreesUpToTheBestValidationRound) {
  for (bool with_valid : {true, false}) {
    Boost_Setup s;
    s.x = row_numbers(4);
    s.y = {1, 2, 3, 4};
    s.with_valid = with_valid;
    s.x_valid = {1};
    s.y_valid = {1};
    s.params.learning_rate = 0.25f;
    Boosting_Model& m = s.build();
    for (int i = 0; i < 7; ++i) m.trees.push_back(std::make_shared<Tree>());
    m.rounds_done = 7;
    m.best_round = 4;
    // get_trained returns a raw pointer that the caller owns.
    std::unique_ptr<Trained_Model> t(m.get_trained());
    // Round 4 is 0-based, so 5 trees are kept. Without validation data best_round is ignored and
    // all 7 stay.
    const int expected = with_valid ? 5 : 7;
    EXPECT_EQ(t->n_trees, expected);
    ASSERT_EQ(t->trees.size(), static_cast<size_t>(expected));
    // Compares pointers, not contents: both models must refer to the same Tree objects.
    for (int i = 0; i < expected; ++i) EXPECT_EQ(t->trees[i], m.trees[i]);  // shared
    EXPECT_EQ(t->n_targets, 3);
    EXPECT_EQ(t->n_features, 1);
    EXPECT_EQ(t->learning_rate, 0.25f);
    EXPECT_EQ(t->base_values, m.base_values);
    EXPECT_EQ(m.trees.size(), 7u);  // the model is not changed
  }
}

TEST(BoostingModel, TrainedModelOfAFreshModelHasNoTrees) {
  for (bool with_valid : {true, false}) {
    Boost_Setup s;
    s.x = row_numbers(2);
    s.y = {1, 2};
    // With the flag set but no validation values given, the validation matrix has zero rows, and
    // the result must be the same as without one.
    s.with_valid = with_valid;
    std::unique_ptr<Trained_Model> t(s.build().get_trained());
    EXPECT_EQ(t->n_trees, 0);
    EXPECT_TRUE(t->trees.empty());
    EXPECT_EQ(t->base_values.size(), 3u);
  }
}

}  // namespace
