#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "boost/leaf_allocation.h"
#include "boost/leaf_groups.h"
#include "boost/weighted_quantile.h"
#include "boost_fixture.h"
#include "fake_r.h"

namespace {

std::vector<std::vector<int32_t>> lists_of_sizes(const std::vector<int>& sizes) {
  std::vector<std::vector<int32_t>> lists;
  for (int c : sizes) lists.emplace_back(c, 0);
  return lists;
}

TEST(LeafAllocation, LargestRemaindersWithTiesByNodeIndex) {
  struct Case {
    std::vector<int> sizes;  // rows per node, in node order (0 = inner node)
    int budget;
    std::vector<int32_t> expected;
  };
  const std::vector<Case> cases = {
      {{0, 5, 0, 3, 2}, 4, {0, 2, 0, 1, 1}},      // o = 2.0, 1.2, 0.8: no extra row
      {{0, 4, 0, 3, 3}, 5, {0, 2, 0, 2, 1}},      // 0.5 ties: the earlier node wins
      {{1, 1, 1, 1, 1}, 2, {1, 1, 1, 1, 1}},      // every leaf keeps one row
      {{0, 3, 3, 3}, 4, {0, 2, 1, 1}},            // fractions 0.33 x 3: first node
      {{6, 4}, 10, {6, 4}},                       // budget = m: all rows
      {{6, 4}, 7, {4, 3}},                        // 4.2 -> 4, 2.8 -> 2 + 1
  };
  // Many equal fractions: the extra rows go to the first nodes in index order.
  Case many{std::vector<int>(40, 3), 50, std::vector<int32_t>(40, 1)};
  std::fill(many.expected.begin(), many.expected.begin() + 10, 2);
  for (const Case& c : cases) {
    const int m = std::accumulate(c.sizes.begin(), c.sizes.end(), 0);
    EXPECT_EQ(leaf_allocation(lists_of_sizes(c.sizes), c.budget, m), c.expected)
        << "budget " << c.budget;
  }
  EXPECT_EQ(leaf_allocation(lists_of_sizes(many.sizes), many.budget, 120), many.expected);
}

// A tree on x = 1 .. 10: node 1 holds x <= 5.5 (5 rows), node 3 holds
// 5.5 < x <= 8.5 (3 rows), node 4 holds x > 8.5 (2 rows).
Tree three_leaves() {
  Tree t;
  t.nodes.resize(5);
  t.nodes[0].feature = 0;
  t.nodes[0].threshold = 5.5f;
  t.nodes[0].left = 1;
  t.nodes[0].right = 2;
  t.nodes[2].feature = 0;
  t.nodes[2].threshold = 8.5f;
  t.nodes[2].left = 3;
  t.nodes[2].right = 4;
  for (TreeNode& node : t.nodes) node.leaf_weight = 1.0f;
  return t;
}

// Ten rows at x = 1 .. 10 with responses y and every prediction 0, so a
// leaf's scaled residuals are y / w; all rows sampled in row order.
struct Leaf_Setup : Boost_Setup {
  explicit Leaf_Setup(std::vector<float> y_values, int K = 3, int leaf_budget = 64) {
    y = std::move(y_values);
    for (size_t i = 0; i < y.size(); ++i) x.push_back(static_cast<double>(i + 1));
    params.n_targets = K;
    params.leaf_budget = leaf_budget;
    build();
    std::fill(model->pred_train.begin(), model->pred_train.end(), 0.0f);
    model->inbag.resize(y.size());
    std::iota(model->inbag.begin(), model->inbag.end(), 0);
  }
};

TEST(FitLeaves, BudgetDecidesTheDrawsAndEveryLeafWithRowsGetsKValues) {
  struct Case {
    int leaf_budget;
    int64_t draws;
  };
  // Budget 4 over leaves of 5, 3, 2 rows: 2 + 1 + 1 rows drawn. A budget of
  // at least m, or 0 and below, uses every row without drawing.
  for (Case c : std::vector<Case>{{4, 4}, {10, 0}, {64, 0}, {0, 0}, {-3, 0}}) {
    Leaf_Setup s({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 3, c.leaf_budget);
    Tree t = three_leaves();
    t.nodes[0].leaf_values = {9};  // stale values are cleared
    fake_r::reset_generator();
    s.model->fit_leaves(t);
    EXPECT_EQ(fake_r::draws_made(), c.draws) << c.leaf_budget;
    EXPECT_TRUE(t.nodes[0].leaf_values.empty());
    EXPECT_TRUE(t.nodes[2].leaf_values.empty());
    for (int leaf : {1, 3, 4}) EXPECT_EQ(t.nodes[leaf].leaf_values.size(), 3u);
  }
  // All rows: leaf 1 holds residuals 1 .. 5, leaf 4 holds 9, 10.
  Leaf_Setup s({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  Tree t = three_leaves();
  s.model->fit_leaves(t);
  EXPECT_EQ(t.nodes[1].leaf_values, (std::vector<float>{2, 3, 4}));
  EXPECT_EQ(t.nodes[4].leaf_values, (std::vector<float>{9, 9, 10}));
}

TEST(FitLeaves, TheLeafBudgetNotTheBinCountCapsTheRows) {
  // Two bins and an unlimited budget use every row of every leaf without a
  // draw; many bins and a budget of 4 draw 2 + 1 + 1 rows, as the budget says.
  struct Case {
    int max_bins;
    int leaf_budget;
    int64_t draws;
  };
  for (Case c : std::vector<Case>{{2, 0, 0}, {1024, 4, 4}}) {
    Leaf_Setup s({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 3, c.leaf_budget);
    s.params.max_bins = c.max_bins;
    Tree t = three_leaves();
    fake_r::reset_generator();
    s.model->fit_leaves(t);
    EXPECT_EQ(fake_r::draws_made(), c.draws) << c.max_bins;
    if (c.draws == 0) {
      // Leaves 1 and 3 hold residuals 1 .. 5 and 6 .. 8: their exact quantiles.
      EXPECT_EQ(t.nodes[1].leaf_values, (std::vector<float>{2, 3, 4}));
      EXPECT_EQ(t.nodes[3].leaf_values, (std::vector<float>{6, 7, 8}));
    }
  }
}

TEST(FitLeaves, LeafWithoutSampledRowsGetsNoValues) {
  Leaf_Setup s({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  s.model->inbag = {0, 1, 2, 3, 4, 5, 6, 7};  // rows of node 4 not sampled
  Tree t = three_leaves();
  s.model->fit_leaves(t);
  EXPECT_EQ(t.nodes[3].leaf_values.size(), 3u);
  EXPECT_TRUE(t.nodes[4].leaf_values.empty());
}

TEST(FitLeaves, PartialShuffleChoosesTheRowsUsed) {
  // One leaf of five rows, budget 2: u = 0.9 swaps positions 0 and 4, then
  // u = 0.99 picks floor(4 * 0.99) + 1 = 4 and swaps positions 1 and 4, so
  // rows 4 and 0 (residuals 50 and 10) are used.
  Leaf_Setup s({10, 20, 30, 40, 50}, 3, 2);
  Tree t;
  t.nodes.resize(1);
  t.nodes[0].leaf_weight = 1.0f;
  fake_r::reset_generator();
  fake_r::script_uniforms({0.9, 0.99});
  s.model->fit_leaves(t);
  EXPECT_EQ(fake_r::draws_made(), 2);
  EXPECT_EQ(t.nodes[0].leaf_values, (std::vector<float>{10, 10, 50}));
}

TEST(FitLeaves, ResidualRankAndMirroredLevelForNegativeWeights) {
  struct Case {
    float w;
    std::vector<float> y;  // scaled residuals y / w are {3, 1, 2, 4}
    std::vector<float> expected;
  };
  const std::vector<Case> cases = {
      {1.0f, {3, 1, 2, 4}, {1, 2, 3}},
      {2.0f, {6, 2, 4, 8}, {1, 2, 3}},
      {-1.0f, {-3, -1, -2, -4}, {3, 2, 1}},  // 0.25 -> 0.75: rank 2
  };
  for (const Case& c : cases) {
    Leaf_Setup s(c.y);
    Tree t;
    t.nodes.resize(1);
    t.nodes[0].leaf_weight = c.w;
    s.model->fit_leaves(t);
    EXPECT_EQ(t.nodes[0].leaf_values, c.expected) << c.w;
  }
}

TEST(FitLeaves, RankComesFromTheFloatProductOfLevelAndCount) {
  // Levels k / 10 are not exact in float: 0.1f * 10 and 0.2f * 10 round to 1
  // and 2 in single precision (ranks 0 and 1), while the exact products lie
  // just above and would give ranks 1 and 2.
  Leaf_Setup s({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 9, 64);
  Tree t;
  t.nodes.resize(1);
  t.nodes[0].leaf_weight = 1.0f;
  s.model->fit_leaves(t);
  EXPECT_EQ(t.nodes[0].leaf_values, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(FitLeaves, NonFiniteResidualsAreSkippedPerLevel) {
  const float inf = std::numeric_limits<float>::infinity();
  Leaf_Setup s({1, 2, 3, 4});
  Tree t;
  t.nodes.resize(1);
  t.nodes[0].leaf_weight = 1.0f;
  // Level 0: every residual infinite or NaN -> 0. Level 1: row 3 is NaN,
  // so the median of {1, 2, 3} is used. Level 2: all finite.
  float* p = s.model->pred_train.data();
  p[0] = -inf;
  p[1] = inf;
  p[2] = -inf;
  p[3] = std::nanf("");
  p[4 + 3] = std::nanf("");
  s.model->fit_leaves(t);
  EXPECT_EQ(t.nodes[0].leaf_values, (std::vector<float>{0, 2, 3}));

  // A tiny weight overflows the scaled residuals to infinity.
  Leaf_Setup big({1e30f, 2e30f});
  Tree u;
  u.nodes.resize(1);
  u.nodes[0].leaf_weight = 1e-30f;
  big.model->fit_leaves(u);
  EXPECT_EQ(u.nodes[0].leaf_values, (std::vector<float>{0, 0, 0}));
}

TEST(FitLeaves, ZeroWeightGivesZerosWithoutDraws) {
  Leaf_Setup s({1, 2, 3, 4, 5}, 3, 2);  // budget 2 of 5 rows would draw
  Tree t;
  t.nodes.resize(1);
  t.nodes[0].leaf_weight = 0.0f;
  fake_r::reset_generator();
  s.model->fit_leaves(t);
  EXPECT_EQ(fake_r::draws_made(), 0);
  EXPECT_EQ(t.nodes[0].leaf_values, (std::vector<float>{0, 0, 0}));
}

TEST(FitLeaves, AZeroAmongZerosOfBothSignsKeepsTheSignOfTheSampleOrder) {
  // Residuals +0 (row 0) and -0 (row 1) compare equal; the rule takes them in
  // sample order (row 1 first), so the median is -0 whatever order the rows
  // are gathered in for the selection.
  for (int budget : {0, 2}) {
    Leaf_Setup s({0.0f, -0.0f}, 1, budget);
    s.model->inbag = {1, 0};
    Tree t;
    t.nodes.resize(1);
    t.nodes[0].leaf_weight = 1.0f;
    s.model->fit_leaves(t);
    ASSERT_EQ(t.nodes[0].leaf_values.size(), 1u);
    EXPECT_EQ(t.nodes[0].leaf_values[0], 0.0f);
    EXPECT_TRUE(std::signbit(t.nodes[0].leaf_values[0])) << budget;
  }
}

TEST(LeafGroups, RowsOfEachLeafComeInRowOrderWhateverTheBlocksAndThreads) {
  // Ten rows in nodes 2 and 1 (node 0 holds none); rows 3 and 8 not sampled.
  const std::vector<int32_t> leaf = {2, 1, 2, 2, 1, 1, 2, 1, 2, 2};
  const std::vector<char> sampled = {1, 1, 1, 0, 1, 1, 1, 1, 0, 1};
  std::vector<float> y(10);
  std::iota(y.begin(), y.end(), 0.0f);
  std::vector<float> pred(20, 0.0f);
  std::fill(pred.begin() + 10, pred.end(), 1.0f);
  const std::vector<float> weight = {1.0f, 1.0f, 2.0f};
  // Level 0: residual r / w; level 1: (r - 1) / w.
  const std::vector<float> expected = {1, 4, 5, 7, 0, 1, 3, 4.5f,
                                       0, 3, 4, 6, -0.5f, 0.5f, 2.5f, 4};
  for (int64_t block : {1, 3, 4, 100}) {
    for (int32_t threads : {1, 2}) {
      Leaf_Groups g;
      count_leaf_rows(leaf, sampled, 10, 3, block, threads, &g);
      EXPECT_EQ(g.start, (std::vector<int64_t>{0, 0, 4, 8})) << block;
      Leaf_Slots slot;
      assign_leaf_slots(g, leaf, sampled, 10, threads, &slot);
      // Both levels in one pass, and a level at a time.
      std::vector<float> out;
      std::vector<char> plain;
      group_level_residuals(g, slot, leaf, weight, y, pred.data(), 10, 0, 2, threads, &out, &plain);
      EXPECT_EQ(out, expected) << "block " << block << ", threads " << threads;
      std::vector<float> second;
      group_level_residuals(g, slot, leaf, weight, y, pred.data(), 10, 1, 2, threads, &second,
                            &plain);
      EXPECT_EQ(second, std::vector<float>(expected.begin() + 8, expected.end()));
    }
  }
}

TEST(LeafGroups, PlainLevelsHoldOnlyFiniteValuesAndOneKindOfZero) {
  // Four rows, row 3 not sampled; node 2 has a negative weight, so an exact
  // fit there gives -0 where node 1 gives +0. Two levels: pred holds level 0
  // then level 1.
  const std::vector<int32_t> leaf = {1, 2, 1, 2};
  const std::vector<char> sampled = {1, 1, 1, 0};
  const std::vector<float> weight = {1.0f, 1.0f, -1.0f};
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<float> y;
    std::vector<float> pred;
    std::vector<char> plain;
  };
  const std::vector<Case> cases = {
      {"no zeros", {1, 2, 3, 4}, {0, 0, 0, 0, 5, 5, 5, 5}, {1, 1}},
      {"+0 only", {1, 2, 3, 4}, {1, 0, 3, 0, 0, 0, 0, 0}, {1, 1}},
      {"-0 only", {1, 2, 3, 4}, {0, 2, 0, 0, 0, 0, 0, 0}, {1, 1}},
      {"both zeros, other leaves", {1, 2, 3, 4}, {1, 2, 0, 0, 0, 0, 0, 0}, {0, 1}},
      {"infinite prediction", {1, 2, 3, 4}, {0, 0, 0, 0, 0, -inf, 0, 0}, {1, 0}},
      {"NaN response", {nan, 2, 3, 4}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0}},
      {"NaN outside the sample", {1, 2, 3, nan}, {0, 0, 0, 0, 0, 0, 0, inf}, {1, 1}},
  };
  for (const Case& c : cases) {
    for (int64_t block : {1, 4}) {
      Leaf_Groups g;
      count_leaf_rows(leaf, sampled, 4, 3, block, 1, &g);
      Leaf_Slots slot;
      assign_leaf_slots(g, leaf, sampled, 4, 1, &slot);
      std::vector<char> plain;
      std::vector<float> out;
      group_level_residuals(g, slot, leaf, weight, c.y, c.pred.data(), 4, 0, 2, 1, &out, &plain);
      EXPECT_EQ(plain, c.plain) << c.what << ", block " << block;
    }
  }
}

TEST(FitLeaves, LeavesAndLevelsOnSeveralThreadsGiveTheOneThreadValues) {
  // Enough rows (9 levels x 30 000) for the selections to be shared out; the
  // responses repeat values, so ranks fall among ties. With case weights
  // (some zero, some fractional) every value must also be the weighted rule's
  // on the leaf's rows taken in sample order.
  const int n = 30000;
  std::vector<double> x(n);
  std::vector<float> y(n);
  std::vector<float> case_weights(n);
  for (int i = 0; i < n; ++i) {
    x[i] = static_cast<double>(i % 10 + 1);
    y[i] = static_cast<float>((i * 7919) % 1000) / 8.0f - 40.0f;
    case_weights[i] = static_cast<float>(i % 7) / 3.0f;
  }
  for (bool weighted : {false, true}) {
    std::vector<std::vector<float>> one;
    // The fourth run groups the residuals a level at a time.
    for (int threads : {1, 2, 3, 4}) {
      Boost_Setup s;
      s.x = x;
      s.y = y;
      s.params.n_targets = 9;
      s.params.leaf_budget = 0;
      s.build();
      if (weighted) s.train.weights = case_weights;
      s.model = std::make_unique<Boosting_Model>(&s.train, &s.valid, s.y, s.y_valid, &s.params,
                                                 threads);
      if (threads == 4) s.model->grouped_bytes = 1;
      s.model->inbag.resize(n);
      std::iota(s.model->inbag.rbegin(), s.model->inbag.rend(), 0);  // sample order reversed
      Tree t = three_leaves();
      t.nodes[3].leaf_weight = -0.5f;
      s.model->fit_leaves(t);
      std::vector<std::vector<float>> values;
      for (const TreeNode& node : t.nodes) values.push_back(node.leaf_values);
      if (threads == 1) {
        one = values;
        EXPECT_EQ(values[1].size(), 9u);
      } else {
        EXPECT_EQ(values, one) << threads << " threads, weighted " << weighted;
      }
      if (!weighted) continue;
      // Leaves 1, 3, 4 hold x <= 5.5, 5.5 < x <= 8.5 and x > 8.5.
      const std::vector<std::pair<int, std::pair<double, double>>> leaves = {
          {1, {0.0, 5.5}}, {3, {5.5, 8.5}}, {4, {8.5, 11.0}}};
      for (const auto& leaf : leaves) {
        const float w = t.nodes[leaf.first].leaf_weight;
        for (int k = 0; k < 9; ++k) {
          const float* pred_k = s.model->pred_train.data() + static_cast<std::size_t>(k) * n;
          Weighted_Values v;
          for (int32_t r : s.model->inbag) {
            if (x[r] <= leaf.second.first || x[r] > leaf.second.second) continue;
            if (case_weights[r] > 0.0f) v.emplace_back((y[r] - pred_k[r]) / w, case_weights[r]);
          }
          const float level = w > 0.0f ? s.model->targets[k] : 1.0f - s.model->targets[k];
          EXPECT_EQ(values[leaf.first][k], weighted_inverse_ecdf(v, level))
              << "leaf " << leaf.first << ", level " << k << ", " << threads << " threads";
        }
      }
    }
  }
}

}  // namespace
