#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "boost/round_history.h"
#include "boost_fixture.h"
#include "fake_r.h"

namespace {

TEST(PinballLoss, MeanPerLevelAndNaNWithoutRows) {
  std::vector<float> out;
  // Level 0.5 against 2: d = -1, 0, 1 -> 0.5 + 0 + 0.5; level 0.25 against
  // 1: d = 0, 1, 2 -> 0.75.
  pinball_loss({1, 2, 3}, {2, 2, 2, 1, 1, 1}, {0.5f, 0.25f}, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], 1.0f / 3.0f);
  EXPECT_EQ(out[1], 0.25f);
  pinball_loss({}, {}, {0.5f, 0.25f}, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(std::isnan(out[0]) && std::isnan(out[1]));
}

// Runs the stopping rule over a sequence of validation totals; returns the
// round after which `stopped` was raised, or -1.
int stop_round(const std::vector<float>& totals, int patience, int* best = nullptr) {
  Boost_Setup s;
  s.x = {1};
  s.y = {1};
  s.with_valid = true;
  s.params.patience = patience;
  s.params.n_rounds = static_cast<int>(totals.size());
  Boosting_Model& m = s.build();
  for (size_t j = 0; j < totals.size(); ++j) {
    m.rounds_done = static_cast<int>(j);
    m.loss_total[j] = totals[j];
    track_best_round(m);
    if (m.stopped) {
      if (best) *best = m.best_round;
      return static_cast<int>(j);
    }
  }
  if (best) *best = m.best_round;
  return -1;
}

TEST(EarlyStopping, PatienceCountsRoundsSinceTheStrictlyBestTotal) {
  const float nan = std::nanf("");
  struct Case {
    std::vector<float> totals;
    int patience;
    int stop;
    int best;
  };
  const std::vector<Case> cases = {
      {{9, 8, 7, 6, 7, 8, 5}, 2, 5, 3},  // lowest at 3, higher in 4 and 5
      {{5, 4, 4, 4, 4, 4}, 3, 4, 1},     // an equal total does not improve
      {{5, 4, 3}, 0, 0, 0},              // patience 0 stops after the first round
      {{5, 4, 3}, -2, 0, 0},
      {{nan, 1, 0}, 2, 2, 0},            // NaN: round 0 is best, nothing improves
      {{3, 2, 1, 0}, 1, -1, 3},          // always improving never stops
  };
  for (const Case& c : cases) {
    int best = -2;
    EXPECT_EQ(stop_round(c.totals, c.patience, &best), c.stop) << "patience " << c.patience;
    EXPECT_EQ(best, c.best);
  }
}

TEST(RoundHistory, RecordsLevelsAndTheirTotal) {
  Boost_Setup s;
  s.x = {1};
  s.y = {1};
  s.params.n_rounds = 2;
  Boosting_Model& m = s.build();
  m.rounds_done = 1;
  m.round_loss = {0.5f, 0.25f, 2.0f};
  record_round(m);
  EXPECT_TRUE(std::isnan(m.loss_by_level[0]));
  EXPECT_EQ(m.loss_by_level[3], 0.5f);
  EXPECT_EQ(m.loss_by_level[5], 2.0f);
  EXPECT_EQ(m.loss_total[1], 2.75f);
}

TEST(BoostingRound, EmptySampleThrowsAfterThePermutation) {
  struct Case {
    int n;
    float fraction;
    int64_t draws;
  };
  for (Case c : std::vector<Case>{{10, 0.0f, 9}, {10, 0.04f, 9}, {0, 1.0f, 0}}) {
    Boost_Setup s;
    for (int i = 0; i < c.n; ++i) {
      s.x.push_back(i);
      s.y.push_back(static_cast<float>(i));
    }
    s.params.sample_fraction = c.fraction;
    Boosting_Model& m = s.build();
    std::vector<float> before = m.pred_train;
    fake_r::reset_generator();
    try {
      m.add_one();
      ADD_FAILURE() << "no error for " << c.n << " rows, fraction " << c.fraction;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Not enough inbag data.");
    }
    EXPECT_EQ(fake_r::draws_made(), c.draws);
    EXPECT_TRUE(m.trees.empty());
    EXPECT_EQ(m.rounds_done, 0);
    EXPECT_EQ(m.pred_train, before);
  }
}

// Single-leaf trees (max_depth 0) on y = 1 .. 6 with K = 3 (base values
// 2.25, 3.5, 4.75): the scripted level draw picks the level whose gradient
// sets the leaf weight; the leaf values then serve every level.
TEST(BoostingRound, LevelDrawGradientLeafValuesAndUpdate) {
  for (int level : {0, 2}) {
    Boost_Setup s;
    s.x = {1, 2, 3, 4, 5, 6};
    s.y = {1, 2, 3, 4, 5, 6};
    s.params.learning_rate = 0.5f;
    Boosting_Model& m = s.build();
    fake_r::reset_generator();
    fake_r::script_uniforms({0.5, 0.5, 0.5, 0.5, 0.5, level == 0 ? 0.1 : 0.9});
    m.add_one();
    EXPECT_EQ(fake_r::draws_made(), 6);  // 5 for the permutation, 1 level
    ASSERT_EQ(m.trees.size(), 1u);
    const TreeNode& leaf = m.trees[0]->nodes[0];
    // Level 0 (0.25 at 2.25): two rows below -> (2 * 0.75 - 4 * 0.25) / 6.
    // Level 2 (0.75 at 4.75): four rows below -> (4 * 0.25 - 2 * 0.75) / 6.
    EXPECT_FLOAT_EQ(leaf.leaf_weight, level == 0 ? 0.5f / 6 : -0.5f / 6);
    ASSERT_EQ(leaf.leaf_values.size(), 3u);
    // weight x value is a residual quantile of each level. The mirrored
    // level of a negative weight picks the next rank up where t x 6 is a
    // whole number (the median of residuals -2.5 .. 2.5 at level 1).
    EXPECT_FLOAT_EQ(leaf.leaf_values[0] * leaf.leaf_weight, -0.25f);
    EXPECT_FLOAT_EQ(leaf.leaf_values[1] * leaf.leaf_weight, level == 0 ? -0.5f : 0.5f);
    EXPECT_FLOAT_EQ(leaf.leaf_values[2] * leaf.leaf_weight, 0.25f);
    for (int k = 0; k < 3; ++k) {
      for (int r = 0; r < 6; ++r) {
        float expected = (leaf.leaf_weight * leaf.leaf_values[k]) * 0.5f + m.base_values[k];
        EXPECT_EQ(m.pred_train[k * 6 + r], expected);
      }
    }
    EXPECT_EQ(m.rounds_done, 1);
    std::vector<float> loss;
    pinball_loss(m.y_train, m.pred_train, m.targets, loss);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(m.loss_by_level[k], loss[k]);
    EXPECT_EQ(m.best_round, -1);  // no validation data
    EXPECT_FALSE(m.stopped);
  }
}

TEST(BoostingRound, ZeroRowValidationGivesNaNLossesAndStopsOnPatience) {
  Boost_Setup s;
  s.x = {1, 2, 3, 4};
  s.y = {1, 2, 3, 4};
  s.with_valid = true;  // present, but with no rows
  s.params.patience = 2;
  Boosting_Model& m = s.build();
  EXPECT_EQ(m.n_valid, 0);
  int rounds = 0;
  while (rounds < s.params.n_rounds && !m.stopped) {
    m.add_one();
    ++rounds;
  }
  EXPECT_EQ(rounds, 3);
  EXPECT_EQ(m.best_round, 0);
  for (int j = 0; j < 3; ++j) EXPECT_TRUE(std::isnan(m.loss_total[j]));
  std::unique_ptr<Trained_Model> t(m.get_trained());
  EXPECT_EQ(t->n_trees, 1);
}

TEST(BoostingRound, ValidationRowsFollowTheSameTreesAsTrainingRows) {
  Boost_Setup s;
  s.x = {1, 2, 3, 4, 5, 6};
  s.y = {3, 1, 4, 1, 5, 9};
  s.with_valid = true;
  s.x_valid = s.x;
  s.y_valid = s.y;
  s.params.patience = 100;
  s.params.max_depth = 2;
  Boosting_Model& m = s.build();
  for (int i = 0; i < 5; ++i) m.add_one();
  EXPECT_EQ(m.pred_valid, m.pred_train);
  std::vector<float> loss;
  pinball_loss(m.y_train, m.pred_train, m.targets, loss);
  EXPECT_EQ(m.loss_by_level[4 * 3 + 1], loss[1]);
  EXPECT_EQ(m.loss_total[4], (loss[0] + loss[1]) + loss[2]);
}

TEST(BoostingRound, EveryTrainingRowGetsTheLeafRouteRowGivesIt) {
  // Sampled rows take their leaf from where the growth put them, unless a
  // split could treat a row differently on raw values than on bin codes.
  const double a = static_cast<double>(std::nextafter(1.0f, 2.0f));  // odd last bit
  const double b = static_cast<double>(std::nextafter(static_cast<float>(a), 2.0f));
  const double nan = std::nan("");  // a NaN that is not R's NA
  struct Case {
    const char* name;
    std::vector<double> x;
    std::vector<float> y;
  };
  const std::vector<Case> cases = {
      // Plain values: the leaves come from the growth.
      {"plain", {1, 1, 1, 5, 5, 5}, {0, 1, 2, 10, 11, 12}},
      // Neighbouring floats: the midpoint rounds up to b, which route_row
      // sends left while its bin goes right.
      {"midpoint", {a, a, a, b, b, b}, {0, 1, 2, 10, 11, 12}},
      // NaN rows go left with the low responses; route_row sends NaN right.
      {"nan", {1, 1, 1, 5, 5, 5, nan, nan}, {0, 0, 0, 10, 10, 10, 0, 0}},
      // R's NA goes left under both rules: the growth's leaves stand.
      {"na", {1, 1, 1, 5, 5, 5, R_NaReal, R_NaReal}, {0, 0, 0, 10, 10, 10, 0, 0}},
      // A feature holding both: every row is routed.
      {"na and nan", {1, 1, 1, 5, 5, 5, R_NaReal, nan}, {0, 0, 0, 10, 10, 10, 0, 0}},
  };
  for (const Case& c : cases) {
    Boost_Setup s;
    s.x = c.x;
    s.y = c.y;
    s.params.max_depth = 1;
    s.params.sample_fraction = 1.0f;
    Boosting_Model& m = s.build();
    fake_r::reset_generator();
    m.add_one();
    const Tree& tree = *m.trees.back();
    ASSERT_EQ(tree.nodes.size(), 3u) << c.name;
    const int n = static_cast<int>(c.x.size());
    for (int r = 0; r < n; ++r) {
      EXPECT_EQ(m.row_leaf[r], route_row(tree, c.x.data(), n, r)) << c.name << " row " << r;
    }
  }
}

}  // namespace
