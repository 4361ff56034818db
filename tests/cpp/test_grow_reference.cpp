// Checks the grower against a direct computation from the rows on small
// random fixtures: the root's split against an exhaustive search, and the
// shape of whole trees against what routing the rows through them implies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "fake_r.h"
#include "grow_helpers.h"

namespace {

struct Fixture {
  int nrow;
  int ncol;
  std::vector<double> x;  // column-major
  std::vector<int> categorical;
  std::vector<int> n_levels;
  std::vector<float> y;
  RMatrix matrix() const { return make_matrix(x, nrow, ncol, categorical, n_levels); }
  double at(int r, int c) const { return x[c * nrow + r]; }
};

// Two numeric columns and one categorical column (4 levels, code 6 out of
// range) with missing values; continuous working values make exact score
// ties unlikely.
Fixture random_fixture(uint32_t seed, int nrow) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Fixture fx{nrow, 3, std::vector<double>(3 * nrow), {0, 0, 1}, {0, 0, 4}, std::vector<float>(nrow)};
  for (int r = 0; r < nrow; ++r) {
    for (int c = 0; c < 2; ++c) {
      fx.x[c * nrow + r] = unit(rng) < 0.2 ? R_NaReal : std::floor(unit(rng) * 8);
    }
    double u = unit(rng);
    fx.x[2 * nrow + r] = u < 0.1 ? R_NaReal : (u < 0.15 ? 6.0 : 1 + std::floor(unit(rng) * 4));
    fx.y[r] = static_cast<float>(unit(rng) * 4 - 1 + (fx.x[r] > 3 ? 2 : 0));
  }
  return fx;
}

double sse(const std::vector<double>& v) {
  if (v.empty()) return 0;
  double s = 0, q = 0;
  for (double a : v) { s += a; q += a * a; }
  return q - s * s / v.size();
}

// Squared error of a two-way division of the rows, or +inf when a side has
// fewer than `min_size` rows.
double division_score(const std::vector<int>& side, const std::vector<float>& y, int min_size) {
  std::vector<double> l, r;
  for (size_t i = 0; i < side.size(); ++i) (side[i] ? l : r).push_back(y[i]);
  if (static_cast<int>(std::min(l.size(), r.size())) < min_size) {
    return std::numeric_limits<double>::infinity();
  }
  return sse(l) + sse(r);
}

// Every candidate of the root: numeric cuts between distinct values, and
// prefixes of the categories ordered by mean; missing rows on either side,
// while each side keeps at least one non-missing row. Returns the scores of
// the admissible divisions (1 = left).
std::vector<std::pair<double, std::vector<int>>> all_candidates(const Fixture& fx, int min_size) {
  std::vector<std::pair<double, std::vector<int>>> out;
  auto offer = [&](const std::vector<int>& known_left, const std::vector<int>& missing) {
    int nl = 0, nr = 0;
    for (int r = 0; r < fx.nrow; ++r) {
      if (missing[r]) continue;
      (known_left[r] ? nl : nr)++;
    }
    if (nl == 0 || nr == 0) return;
    for (int na_left : {1, 0}) {
      std::vector<int> side(fx.nrow);
      for (int r = 0; r < fx.nrow; ++r) side[r] = missing[r] ? na_left : known_left[r];
      double s = division_score(side, fx.y, min_size);
      if (std::isfinite(s)) out.push_back({s, side});
    }
  };
  for (int c = 0; c < fx.ncol; ++c) {
    std::vector<int> missing(fx.nrow), left(fx.nrow);
    std::vector<double> key(fx.nrow);
    if (fx.categorical[c]) {
      std::vector<double> sum(5, 0.0);
      std::vector<int> count(5, 0);
      for (int r = 0; r < fx.nrow; ++r) {
        double v = fx.at(r, c);
        missing[r] = R_IsNA(v) || v < 1 || v > fx.n_levels[c];
        if (!missing[r]) { sum[int(v)] += fx.y[r]; count[int(v)]++; }
      }
      std::vector<int> levels;
      for (int l = 1; l <= fx.n_levels[c]; ++l) if (count[l] > 0) levels.push_back(l);
      std::sort(levels.begin(), levels.end(), [&](int a, int b) {
        double ma = sum[a] / count[a], mb = sum[b] / count[b];
        return ma < mb || (ma == mb && a < b);
      });
      for (size_t p = 1; p < levels.size(); ++p) {
        for (int r = 0; r < fx.nrow; ++r) {
          left[r] = !missing[r] && std::find(levels.begin(), levels.begin() + p,
                                             int(fx.at(r, c))) != levels.begin() + p;
        }
        offer(left, missing);
      }
    } else {
      for (int r = 0; r < fx.nrow; ++r) missing[r] = R_IsNA(fx.at(r, c));
      for (double cut = 0.5; cut < 8; cut += 1.0) {
        for (int r = 0; r < fx.nrow; ++r) left[r] = !missing[r] && fx.at(r, c) < cut;
        offer(left, missing);
      }
    }
  }
  return out;
}

// Which child of the root each training row reaches (1 = left).
std::vector<int> root_sides(const Tree& t, const Fixture& fx) {
  std::vector<int> side(fx.nrow);
  const TreeNode& root = t.nodes[0];
  Tree stump;
  stump.nodes = {root, TreeNode{}, TreeNode{}};
  stump.nodes[0].left = 1;
  stump.nodes[0].right = 2;
  for (int r = 0; r < fx.nrow; ++r) side[r] = route_row(stump, fx.x.data(), fx.nrow, r) == 1;
  return side;
}

TEST(GrowReference, RootSplitIsTheBestCandidate) {
  int checked = 0;
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    const int nrow = 8 + seed % 13;
    const int min_size = 1 + seed % 3;
    Fixture fx = random_fixture(seed, nrow);
    RMatrix m = fx.matrix();
    Grown g = grow_tree(m, fx.y, 1, min_size);
    auto cands = all_candidates(fx, min_size);
    if (cands.empty()) {
      EXPECT_EQ(g.tree.nodes.size(), 1u) << "seed " << seed;
      continue;
    }
    ASSERT_EQ(g.tree.nodes.size(), 3u) << "seed " << seed;
    std::sort(cands.begin(), cands.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<int> side = root_sides(g.tree, fx);
    double got = division_score(side, fx.y, min_size);
    ASSERT_TRUE(std::isfinite(got)) << "seed " << seed << ": a child is below min_node_size";
    EXPECT_NEAR(got, cands[0].first, 1e-4 * (1 + cands[0].first)) << "seed " << seed;
    // Where the best division is clearly best, the grower must find exactly it.
    size_t next = 1;
    while (next < cands.size() && cands[next].second == cands[0].second) ++next;
    if (next == cands.size() || cands[next].first - cands[0].first > 1e-3 * (1 + cands[0].first)) {
      EXPECT_EQ(side, cands[0].second) << "seed " << seed;
      ++checked;
    }
  }
  EXPECT_GT(checked, 200);
}

// Rows reaching each node, found by walking every row down from the root.
std::vector<std::vector<int>> node_rows(const Tree& t, const Fixture& fx) {
  std::vector<std::vector<int>> rows(t.nodes.size());
  for (int r = 0; r < fx.nrow; ++r) {
    int32_t i = 0;
    while (true) {
      rows[i].push_back(r);
      const TreeNode& n = t.nodes[i];
      if (n.is_leaf()) break;
      Tree one;
      one.nodes = {n, TreeNode{}, TreeNode{}};
      one.nodes[0].left = 1;
      one.nodes[0].right = 2;
      i = route_row(one, fx.x.data(), fx.nrow, r) == 1 ? n.left : n.right;
    }
  }
  return rows;
}

int subtree_size(const Tree& t, int32_t i) {
  const TreeNode& n = t.nodes[i];
  return n.is_leaf() ? 1 : 1 + subtree_size(t, n.left) + subtree_size(t, n.right);
}

TEST(GrowReference, WholeTreesAreLaidOutAndDrawnAsDescribed) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    const int nrow = 30 + seed % 20;
    const int min_size = 1 + seed % 4;
    const int max_depth = 1 + seed % 4;
    Fixture fx = random_fixture(seed, nrow);
    RMatrix m = fx.matrix();
    fake_r::reset_generator(seed);
    Grown g = grow_tree(m, fx.y, max_depth, min_size);
    const Tree& t = g.tree;
    auto rows = node_rows(t, fx);
    std::vector<int> depth(t.nodes.size(), 0);
    int searched = 0;
    for (size_t i = 0; i < t.nodes.size(); ++i) {
      const TreeNode& n = t.nodes[i];
      const int count = static_cast<int>(rows[i].size());
      ASSERT_GT(count, 0) << "seed " << seed << " node " << i;
      double sum = 0;
      for (int r : rows[i]) sum += fx.y[r];
      EXPECT_NEAR(n.leaf_weight, sum / count, 1e-4) << "seed " << seed << " node " << i;
      EXPECT_TRUE(n.leaf_values.empty());
      if (depth[i] < max_depth && count >= 2 * min_size) ++searched;
      if (n.is_leaf()) {
        EXPECT_EQ(n.feature, -1);
        continue;
      }
      EXPECT_LT(depth[i], max_depth);
      EXPECT_EQ(n.is_categorical, m.categorical[n.feature] != 0);
      EXPECT_EQ(n.category_bits.empty(), !n.is_categorical);
      const int nl = static_cast<int>(rows[n.left].size());
      const int nr = static_cast<int>(rows[n.right].size());
      EXPECT_EQ(nl + nr, count);
      EXPECT_GE(std::min(nl, nr), min_size);
      // Pre-order, smaller child's subtree first (left on equal sizes).
      const int32_t first = nl <= nr ? n.left : n.right;
      const int32_t second = nl <= nr ? n.right : n.left;
      EXPECT_EQ(first, static_cast<int32_t>(i) + 1) << "seed " << seed << " node " << i;
      EXPECT_EQ(second, first + subtree_size(t, first)) << "seed " << seed << " node " << i;
      depth[n.left] = depth[n.right] = depth[i] + 1;
    }
    EXPECT_EQ(fake_r::draws_made(), 2 * searched) << "seed " << seed;
    // The root's rows were partitioned in place, still a permutation.
    std::vector<int32_t> sorted = g.rows;
    std::sort(sorted.begin(), sorted.end());
    for (int r = 0; r < nrow; ++r) ASSERT_EQ(sorted[r], r);
  }
}

}  // namespace
