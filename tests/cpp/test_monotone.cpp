// Monotone constraints: the constrained scan against a plain walk over every
// cut and placement of the missing rows, the leaf ranges of small hand-built
// trees, and whole boosting models whose predictions follow the constraint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "boost/Boosting_Model.h"
#include "boost/monotone_leaves.h"
#include "fake_r.h"
#include "grow/SplitScratch.h"
#include "grow/feature_scan.h"
#include "grow/split_scan.h"
#include "scan_cases.h"
#include "test_helpers.h"

namespace {


struct Part {
  int32_t count = 0;
  float mass = 0.0f;
  float sum = 0.0f;
  float sq_sum = 0.0f;
};

bool follows(const Part& l, const Part& r, int8_t direction, bool by_mass) {
  const double nl = by_mass ? l.mass : l.count;
  const double nr = by_mass ? r.mass : r.count;
  if (nl <= 0 || nr <= 0) return true;
  return direction > 0 ? l.sum / nl >= r.sum / nr : l.sum / nl <= r.sum / nr;
}

// The score of the two children as score_split computes it.
float children_score(const Part& l, const Part& r, bool by_mass) {
  SplitScore s{};
  if (by_mass) {
    score_split_weighted(l.count, l.mass, l.sum, l.sq_sum, r.count, r.mass, r.sum, r.sq_sum, 0,
                         0.0f, 0.0f, 0.0f, 1, &s);
  } else {
    score_split(l.count, l.sum, l.sq_sum, r.count, r.sum, r.sq_sum, 0, 0.0f, 0.0f, 1, &s);
  }
  return s.score;
}

// Every cut, the missing rows on either side, admitted by row counts and by
// the constraint; the first strictly best wins, and of the two sides the
// left one on a tie.
Expected reference_scan(const NodeHistFeature& nf, int32_t min_node_size, int8_t direction) {
  std::vector<int32_t> occupied;
  Part total;
  for (int32_t b = 0; b < nf.n_bins; ++b) {
    const HistBin& c = nf.bin(b);
    if (c.count <= 0) continue;
    occupied.push_back(b);
    total.count += c.count;
    total.sum += c.sum;
    total.sq_sum += c.sq_sum;
    total.mass += c.mass;
  }
  Expected out;
  if (occupied.size() < 2 || total.count <= 1) return out;
  const HistBin& na = nf.missing();
  const bool by_mass = nf.has_mass;
  Part left;
  const float inf = std::numeric_limits<float>::infinity();
  for (std::size_t i = 1; i < occupied.size(); ++i) {
    const HistBin& c = nf.bin(occupied[i - 1]);
    left.count += c.count;
    left.sum += c.sum;
    left.sq_sum += c.sq_sum;
    left.mass += c.mass;
    const Part right{total.count - left.count, total.mass - left.mass, total.sum - left.sum,
                     total.sq_sum - left.sq_sum};
    if (left.count <= 0 || right.count <= 0) continue;
    float score = inf;
    bool na_left = true;
    if (na.count == 0) {
      if (std::min(left.count, right.count) < min_node_size) continue;
      if (!follows(left, right, direction, by_mass)) continue;
      score = children_score(left, right, by_mass);
    } else {
      const Part l_na{left.count + na.count, left.mass + na.mass, left.sum + na.sum,
                      left.sq_sum + na.sq_sum};
      const Part r_na{right.count + na.count, right.mass + na.mass, right.sum + na.sum,
                      right.sq_sum + na.sq_sum};
      const bool left_ok = std::min(l_na.count, right.count) >= min_node_size &&
                           follows(l_na, right, direction, by_mass);
      const bool right_ok = std::min(left.count, r_na.count) >= min_node_size &&
                            follows(left, r_na, direction, by_mass);
      if (!left_ok && !right_ok) continue;
      const float on_left = left_ok ? children_score(l_na, right, by_mass) : inf;
      const float on_right = right_ok ? children_score(left, r_na, by_mass) : inf;
      na_left = !(on_right < on_left);
      score = na_left ? on_left : on_right;
    }
    out.offer(score, na_left, occupied[i]);
  }
  return out;
}

TEST(MonotoneScan, PicksTheCutAPlainWalkOverEveryAdmissibleCutPicks) {
  std::mt19937 rng(11);
  int found = 0;
  int differs_from_free = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    const bool weighted = trial % 3 == 0;
    const bool with_missing = trial % 2 == 0;
    const int8_t direction = trial % 4 < 2 ? 1 : -1;
    const Random_Hist h = random_hist(rng, weighted, with_missing, true);
    const HistFeature& hf = h.hf;
    const NodeHistFeature& nf = h.nf;
    const int32_t min_node_size = 1 + static_cast<int32_t>(rng() % 4);
    const Expected want = reference_scan(nf, min_node_size, direction);
    BestSplit got;
    scan_numeric_monotone(2, hf, nf, min_node_size, direction, split_scratch(), &got);
    BestSplit free;
    scan_numeric(2, hf, nf, min_node_size, split_scratch(), &free);
    if (free.found != got.found || free.split_bin != got.split_bin) ++differs_from_free;
    if (expect_same_split(got, want, 2, trial)) ++found;
  }
  EXPECT_GT(found, 500);
  // The constraint turned many of the free scan's choices down.
  EXPECT_GT(differs_from_free, 500);
}

// A tree of a root split on feature 0 at 0.5 into a left split on feature 1
// (two leaves) and a right leaf; rows: (x0, x1) with responses y, all sampled.
struct Small_Tree {
  Tree tree;
  std::vector<float> targets{0.25f, 0.75f};
  std::vector<float> y{1, 2, 3, 4, 10, 11, 12, 13};
  std::vector<float> pred = std::vector<float>(16, 0.0f);
  std::vector<int32_t> leaf{3, 3, 4, 4, 2, 2, 2, 2};
  std::vector<char> sampled = std::vector<char>(8, 1);
  std::vector<float> weights;

  Small_Tree() {
    tree.nodes.resize(5);
    TreeNode& root = tree.nodes[0];
    root.feature = 0;
    root.threshold = 0.5f;
    root.left = 1;
    root.right = 2;
    TreeNode& inner = tree.nodes[1];
    inner.feature = 1;
    inner.threshold = 0.5f;
    inner.left = 3;
    inner.right = 4;
  }
  void leaf_values(int32_t j, float w, std::vector<float> v) {
    tree.nodes[j].leaf_weight = w;
    tree.nodes[j].leaf_values = v;
  }
  Monotone_Rows rows() const { return {&targets, &y, &pred, &leaf, &sampled, &weights}; }
};

float contribution(const TreeNode& node, int32_t k) {
  return node.leaf_values.empty() ? 0.0f : node.leaf_weight * node.leaf_values[k];
}

TEST(MonotoneLeaves, LeavesStayOnTheirSideOfTheSplitsCutPoint) {
  // The root's residuals are 1, 2, 3, 4, 10, 11, 12, 13: its type-1 quantiles
  // at 0.25 and 0.75 are 2 and 11.
  for (int8_t direction : {int8_t{1}, int8_t{-1}}) {
    Small_Tree t;
    t.leaf_values(3, 0.5f, {1.0f, 30.0f});    // 0.5 and 15: 15 crosses 11 when rising
    t.leaf_values(4, -0.25f, {-4.0f, -8.0f});  // 1 and 2
    t.leaf_values(2, 2.0f, {0.5f, 6.0f});     // 1 and 12: 1 is below 2 when rising
    const std::vector<TreeNode> before = t.tree.nodes;
    std::vector<int8_t> monotone{direction, 0};
    bound_monotone_leaves(t.tree, monotone, t.rows(), 1);
    const std::vector<TreeNode>& after = t.tree.nodes;
    const float cut[2] = {2.0f, 11.0f};
    for (int32_t k = 0; k < 2; ++k) {
      for (int32_t j : {3, 4}) {
        const float c = contribution(after[j], k);
        EXPECT_GE(-direction * (c - cut[k]), 0.0f) << j << " " << k;
      }
      const float c = contribution(after[2], k);
      EXPECT_GE(direction * (c - cut[k]), 0.0f) << k;
    }
    if (direction > 0) {
      // Leaf 4 lies within its range and is left as it was; the others are
      // rewritten with weight 1, keeping the levels that needed no clamp.
      EXPECT_EQ(after[4].leaf_weight, before[4].leaf_weight);
      EXPECT_EQ(after[4].leaf_values, before[4].leaf_values);
      EXPECT_EQ(after[3].leaf_weight, 1.0f);
      EXPECT_EQ(after[3].leaf_values, (std::vector<float>{0.5f, 11.0f}));
      EXPECT_EQ(after[2].leaf_values, (std::vector<float>{2.0f, 12.0f}));
    } else {
      // Falling: the left side at or above the cut, the right at or below.
      EXPECT_EQ(after[3].leaf_values, (std::vector<float>{2.0f, 15.0f}));
      EXPECT_EQ(after[4].leaf_values, (std::vector<float>{2.0f, 11.0f}));
      EXPECT_EQ(after[2].leaf_values, (std::vector<float>{1.0f, 11.0f}));
    }
  }
}

TEST(MonotoneLeaves, NestedSplitsNarrowTheRangeAndSilentLeavesGetOne) {
  // Both splits constrained, rising: leaf 3 is below the inner cut point,
  // which is itself below the root's.
  Small_Tree t;
  t.leaf_values(3, 1.0f, {5.0f, 5.0f});
  t.leaf_values(4, 0.0f, {0.0f, 0.0f});  // weight 0: contributes nothing
  t.leaf_values(2, 1.0f, {20.0f, 20.0f});
  std::vector<int8_t> monotone{1, 1};
  bound_monotone_leaves(t.tree, monotone, t.rows(), 1);
  const std::vector<TreeNode>& after = t.tree.nodes;
  // Inner node rows: residuals 1, 2, 3, 4, cut points 1 and 3 (within the
  // root's ranges, at most 2 and 11).
  EXPECT_EQ(after[3].leaf_values, (std::vector<float>{1.0f, 3.0f}));
  // Leaf 4 must lie in [1, 2] and [3, 11]; its 0 is outside both.
  EXPECT_EQ(after[4].leaf_weight, 1.0f);
  EXPECT_EQ(after[4].leaf_values, (std::vector<float>{1.0f, 3.0f}));
  EXPECT_EQ(after[2].leaf_values, (std::vector<float>{20.0f, 20.0f}));
  // No constrained split, no change.
  Small_Tree u;
  u.leaf_values(3, 1.0f, {5.0f, 5.0f});
  const std::vector<TreeNode> before = u.tree.nodes;
  std::vector<int8_t> free{0, 0};
  bound_monotone_leaves(u.tree, free, u.rows(), 1);
  EXPECT_EQ(u.tree.nodes[3].leaf_values, before[3].leaf_values);
  EXPECT_TRUE(u.tree.nodes[4].leaf_values.empty());
}

TEST(MonotoneLeaves, CutPointsWeighRowsWithCaseWeights) {
  Small_Tree t;
  // Rows 5 to 8 (residuals 10 to 13) weigh 3 each, 16 in all: the root's
  // weighted quantiles are 4 (weight 4 up to it) and 12 (weight 13), where
  // the unweighted ones are 2 and 11.
  t.weights = {1, 1, 1, 1, 3, 3, 3, 3};
  t.leaf_values(3, 1.0f, {50.0f, 50.0f});
  t.leaf_values(4, 1.0f, {1.0f, 1.0f});
  t.leaf_values(2, 1.0f, {12.0f, 12.0f});
  std::vector<int8_t> monotone{1, 0};
  bound_monotone_leaves(t.tree, monotone, t.rows(), 1);
  EXPECT_EQ(t.tree.nodes[3].leaf_values, (std::vector<float>{4.0f, 12.0f}));
}

// Predictions of a model grown on two features, the first constrained, along
// a grid of that feature with the other held fixed.
TEST(MonotoneModel, PredictionsFollowTheConstraintAtEveryLevel) {
  fake_r::reset_generator(3);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, 1.0);
  const int n = 600;
  std::vector<double> x(2 * n);
  std::vector<float> y(n);
  for (int i = 0; i < n; ++i) {
    x[i] = unit(rng);
    x[n + i] = unit(rng);
    // Rising on the whole, with a dip the constraint must smooth away.
    y[i] = static_cast<float>(3 * x[i] - 2 * std::sin(9 * x[i]) + x[n + i] + noise(rng));
  }
  for (int8_t direction : {int8_t{1}, int8_t{-1}}) {
    RMatrix train = make_matrix(x, n, 2);
    RMatrix valid;
    std::vector<float> y_valid;
    Boost_Params params{5, 40, 10, 4, 10, 0.3f, 0.8f, 64, 0};
    params.monotone = {direction, 0};
    params.feature_fraction = direction > 0 ? 1.0f : 0.5f;
    Boosting_Model model(&train, &valid, y, y_valid, &params);
    for (int r = 0; r < params.n_rounds; ++r) model.add_one();
    std::unique_ptr<Trained_Model> trained(model.get_trained());
    for (double other : {0.1, 0.5, 0.9}) {
      std::vector<float> last(5, -std::numeric_limits<float>::infinity() * direction);
      for (int g = 0; g <= 200; ++g) {
        const double point[2] = {g / 200.0, other};
        for (int32_t k = 0; k < 5; ++k) {
          double value = trained->base_values[k];
          for (const auto& tree : trained->trees) {
            const TreeNode& leaf = tree->nodes[route_row(*tree, point, 1, 0)];
            if (leaf_contributes(leaf, 5)) {
              value += leaf_contribution(leaf.leaf_weight, leaf.leaf_values[k], 0.3f);
            }
          }
          const float v = static_cast<float>(value);
          EXPECT_GE(direction * (v - last[k]), 0.0f) << g << " " << k;
          last[k] = v;
        }
      }
    }
  }
}

}  // namespace
