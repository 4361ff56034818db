#include "boost/monotone_leaves.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <limits>

#include "boost/leaf_quantile.h"
#include "boost/weighted_quantile.h"
#include "data/parallel.h"

namespace {

// Residuals a thread should get before the cut points go parallel.
constexpr int64_t kValuesPerThread = 1 << 16;

struct Cut_Scratch {
  std::vector<float> values;
  Weighted_Values weighted;
};

// The cut point at level k of the node whose sampled rows are rows[0 ..
// count-1]: the quantile at the level of their finite residuals, as a leaf
// of weight 1 would take it.
float cut_point(const int32_t* rows, int64_t count, int32_t k, const Monotone_Rows& in,
                Cut_Scratch& scratch) {
  const std::size_t n = in.y->size();
  const float* y = in.y->data();
  const float* pred_k = in.pred->data() + static_cast<std::size_t>(k) * n;
  const float tau = (*in.targets)[k];
  if (!in.weights->empty()) {
    const float* case_weight = in.weights->data();
    scratch.weighted.clear();
    for (int64_t i = 0; i < count; ++i) {
      const int32_t r = rows[i];
      add_weighted_residual(y[r], pred_k[r], 1.0f, case_weight[r], &scratch.weighted);
    }
    return weighted_leaf_quantile(scratch.weighted, 1.0f, tau);
  }
  scratch.values.resize(static_cast<std::size_t>(count));
  float* v = scratch.values.data();
  for (int64_t i = 0; i < count; ++i) v[i] = y[rows[i]] - pred_k[rows[i]];
  bool mixed_zeros = false;
  const int32_t l = keep_finite(v, static_cast<int32_t>(count), &mixed_zeros);
  if (l == 0) return 0.0f;
  return leaf_quantile(v, l, tau, !mixed_zeros);
}

}  // namespace

void bound_monotone_leaves(Tree& tree, const std::vector<int8_t>& monotone,
                           const Monotone_Rows& in, int32_t n_threads) {
  std::vector<TreeNode>& nodes = tree.nodes;
  const int32_t n_nodes = static_cast<int32_t>(nodes.size());
  const int32_t K = static_cast<int32_t>(in.targets->size());

  // Parents, and a slot for every split on a constrained feature.
  std::vector<int32_t> parent(static_cast<std::size_t>(n_nodes), -1);
  std::vector<int32_t> slot(static_cast<std::size_t>(n_nodes), -1);
  int32_t n_cuts = 0;
  for (int32_t j = 0; j < n_nodes; ++j) {
    const TreeNode& node = nodes[j];
    if (node.is_leaf()) continue;
    parent[node.left] = j;
    parent[node.right] = j;
    if (monotone[node.feature] != 0) slot[j] = n_cuts++;
  }
  if (n_cuts == 0) return;

  // The sampled rows below every constrained split, in row order: each row
  // is listed under the constrained splits on its leaf's path.
  const int32_t n = static_cast<int32_t>(in.y->size());
  const int32_t* leaf = in.leaf_of_row->data();
  const char* sampled = in.in_sample->data();
  std::vector<int64_t> start(static_cast<std::size_t>(n_cuts) + 1, 0);
  for (int32_t r = 0; r < n; ++r) {
    if (!sampled[r]) continue;
    for (int32_t a = parent[leaf[r]]; a >= 0; a = parent[a]) {
      if (slot[a] >= 0) ++start[slot[a] + 1];
    }
  }
  for (int32_t s = 0; s < n_cuts; ++s) start[s + 1] += start[s];
  std::vector<int32_t> members(static_cast<std::size_t>(start[n_cuts]));
  std::vector<int64_t> fill(start.begin(), start.end() - 1);
  for (int32_t r = 0; r < n; ++r) {
    if (!sampled[r]) continue;
    for (int32_t a = parent[leaf[r]]; a >= 0; a = parent[a]) {
      if (slot[a] >= 0) members[fill[slot[a]]++] = r;
    }
  }

  // Every cut point on its own; threads take every teams-th one.
  const int64_t n_tasks = static_cast<int64_t>(n_cuts) * K;
  std::vector<float> cut(static_cast<std::size_t>(n_tasks));
  const int32_t teams = threads_for(start[n_cuts] * K, kValuesPerThread, n_threads);
  parallel_for(teams, teams, [&](int64_t team) {
    Cut_Scratch scratch;
    for (int64_t t = team; t < n_tasks; t += teams) {
      const int32_t s = static_cast<int32_t>(t / K);
      const int32_t k = static_cast<int32_t>(t % K);
      cut[t] = cut_point(members.data() + start[s], start[s + 1] - start[s], k, in, scratch);
    }
  });

  // Ranges from the root down (a parent precedes its children).
  const float inf = std::numeric_limits<float>::infinity();
  const std::size_t width = static_cast<std::size_t>(K);
  std::vector<float> lo(static_cast<std::size_t>(n_nodes) * width, -inf);
  std::vector<float> hi(static_cast<std::size_t>(n_nodes) * width, inf);
  for (int32_t j = 0; j < n_nodes; ++j) {
    const TreeNode& node = nodes[j];
    if (node.is_leaf()) continue;
    const std::size_t own = j * width;
    for (int32_t child : {node.left, node.right}) {
      std::copy(lo.begin() + own, lo.begin() + own + width, lo.begin() + child * width);
      std::copy(hi.begin() + own, hi.begin() + own + width, hi.begin() + child * width);
    }
    if (slot[j] < 0) continue;
    // Rows with the smaller values go left.
    const bool rising = monotone[node.feature] > 0;
    const std::size_t below = (rising ? node.left : node.right) * width;
    const std::size_t above = (rising ? node.right : node.left) * width;
    const float* point = cut.data() + static_cast<std::size_t>(slot[j]) * width;
    for (int32_t k = 0; k < K; ++k) {
      const float m = std::min(std::max(point[k], lo[own + k]), hi[own + k]);
      hi[below + k] = m;
      lo[above + k] = m;
    }
  }

  std::vector<float> bounded(width);
  for (int32_t j = 0; j < n_nodes; ++j) {
    TreeNode& node = nodes[j];
    if (!node.is_leaf()) continue;
    const float* low = lo.data() + j * width;
    const float* high = hi.data() + j * width;
    const bool contributes = leaf_contributes(node, K) && node.leaf_weight != 0.0f;
    bool outside = false;
    for (int32_t k = 0; k < K; ++k) {
      const float c = contributes ? node.leaf_weight * node.leaf_values[k] : 0.0f;
      bounded[k] = std::min(std::max(c, low[k]), high[k]);
      outside = outside || c < low[k] || c > high[k];
    }
    if (!outside) continue;
    node.leaf_weight = 1.0f;
    node.leaf_values.assign(bounded.begin(), bounded.end());
  }
}
