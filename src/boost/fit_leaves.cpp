#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <utility>

#include "boost/Boosting_Model.h"
#include "boost/leaf_allocation.h"
#include "boost/leaf_groups.h"
#include "boost/leaf_quantile.h"
#include "boost/weighted_quantile.h"
#include "data/parallel.h"
#include "data/r_runtime.h"
#include "shard/shard_round.h"

namespace {

// Rows per block when the sampled rows are grouped by leaf.
constexpr int64_t kGroupBlock = 16384;

// The grouping keeps a slot per block and node; a tree of many nodes (deep,
// with small leaves) takes longer blocks, so that the slots stay within a
// byte a row. The groups do not depend on the block length.
int64_t group_block(int32_t n_nodes) {
  return std::max<int64_t>(kGroupBlock, 8 * static_cast<int64_t>(n_nodes));
}
// Residuals a thread should get before the selections go parallel.
constexpr int64_t kValuesPerThread = 1 << 16;

// The level whose quantile a leaf of weight w takes: a negative weight
// reverses the order of the scaled residuals, so the level is mirrored to
// pick the same side of the distribution.
float leaf_level(float target, float w) { return w > 0.0f ? target : 1.0f - target; }

}  // namespace

void Boosting_Model::fit_leaves(Tree& tree) {
  std::vector<int32_t> leaf_of_row(static_cast<std::size_t>(n_train), 0);
  for (int32_t r : inbag) leaf_of_row[r] = route_matrix_row(tree, *train, r);
  fit_leaves(tree, leaf_of_row);
}

void Boosting_Model::mark_sample() {
  const int32_t m = static_cast<int32_t>(inbag.size());
  in_sample.assign(static_cast<std::size_t>(n_train), 0);
  const int32_t* sampled = inbag.data();
  char* mark = in_sample.data();
  parallel_blocks(m, kGroupBlock, threads_for(m, 4 * kGroupBlock, n_threads),
                  [&](int64_t begin, int64_t end) {
                    for (int64_t j = begin; j < end; ++j) mark[sampled[j]] = 1;
                  });
}

void Boosting_Model::fit_leaves(Tree& tree, const std::vector<int32_t>& leaf_of_row) {
  mark_sample();
  fit_marked_leaves(tree, leaf_of_row);
}

void Boosting_Model::fit_marked_leaves(Tree& tree, const std::vector<int32_t>& leaf_of_row) {
  if (shard != nullptr) {
    fit_shard_leaves(*this, tree, leaf_of_row);
    return;
  }
  const int32_t m = static_cast<int32_t>(inbag.size());
  const int32_t n = n_train;
  std::vector<TreeNode>& nodes = tree.nodes;
  for (TreeNode& node : nodes) node.leaf_values.clear();
  const int32_t n_nodes = static_cast<int32_t>(nodes.size());

  // The sampled rows of every leaf.
  count_leaf_rows(leaf_of_row, in_sample, n, n_nodes, group_block(n_nodes), n_threads,
                  &leaf_groups);
  std::vector<int32_t> counts(static_cast<std::size_t>(n_nodes));
  for (int32_t j = 0; j < n_nodes; ++j) {
    counts[j] = static_cast<int32_t>(leaf_groups.start[j + 1] - leaf_groups.start[j]);
  }

  const int32_t budget = params->leaf_budget > 0 ? std::min(params->leaf_budget, m) : m;
  const std::vector<int32_t> leaf_alloc = leaf_allocation(counts, budget, m);
  for (int32_t j = 0; j < n_nodes; ++j) {
    const TreeNode& node = nodes[j];
    if (!node.is_leaf() || counts[j] == 0 || node.leaf_weight == 0.0f) continue;
    if (leaf_alloc[j] > 0 && leaf_alloc[j] < counts[j]) {
      fit_drawn_leaves(tree, leaf_of_row, leaf_alloc);
      return;
    }
  }
  // Weighted quantiles take each row with its weight, in sample order, which
  // the grouped residuals do not carry.
  if (!train->weights.empty()) {
    fit_weighted_rows(tree, leaf_of_row, counts);
    return;
  }
  fit_all_rows(tree, leaf_of_row, counts);
}

namespace {

// One task per leaf and level, levels first .. last - 1, of the leaves in
// `counts` that hold rows and have a nonzero weight (their K values set to 0
// first when `first` is 0). A task's value depends on nothing but its own
// leaf and level, so the tasks are handed out one at a time to whichever
// thread is free, the largest leaves first: a thread slowed by a large
// selection (or by other work on the machine) takes fewer tasks.
// `fit(j, k, scratch)` gives leaf j's value at level k; each thread has its
// own `Scratch`.
template <typename Scratch, typename Fit>
void fit_leaf_levels(std::vector<TreeNode>& nodes, const std::vector<int32_t>& counts, int32_t K,
                     int32_t first, int32_t last, int32_t n_threads, const Fit& fit) {
  struct Task {
    int32_t node;
    int32_t level;
  };
  std::vector<Task> tasks;
  int64_t work = 0;
  const int32_t n_nodes = static_cast<int32_t>(nodes.size());
  for (int32_t j = 0; j < n_nodes; ++j) {
    TreeNode& node = nodes[j];
    if (!node.is_leaf() || counts[j] == 0) continue;
    if (first == 0) node.leaf_values.assign(K, 0.0f);
    if (node.leaf_weight == 0.0f) continue;
    for (int32_t k = first; k < last; ++k) tasks.push_back({j, k});
    work += static_cast<int64_t>(counts[j]) * (last - first);
  }
  std::stable_sort(tasks.begin(), tasks.end(), [&](const Task& a, const Task& b) {
    return counts[a.node] > counts[b.node];
  });
  const int32_t teams = threads_for(work, kValuesPerThread, n_threads);
  std::atomic<std::size_t> next_task(0);
  parallel_for(teams, teams, [&](int64_t) {
    Scratch scratch;
    for (;;) {
      const std::size_t i = next_task.fetch_add(1, std::memory_order_relaxed);
      if (i >= tasks.size()) break;
      const Task& task = tasks[i];
      nodes[task.node].leaf_values[task.level] = fit(task.node, task.level, scratch);
    }
  });
}

}  // namespace

// Every leaf uses all of its sampled rows, so no draw is made and the leaves'
// levels can be fitted in any order, on any thread. The residuals of a leaf
// are taken in row order rather than sample order; the order statistic is
// the same value either way, except that +0 and -0 compare equal, so a level
// that selects a zero among zeros of both signs is redone in sample order.
void Boosting_Model::fit_all_rows(Tree& tree, const std::vector<int32_t>& leaf_of_row,
                                  const std::vector<int32_t>& counts) {
  const int32_t K = params->n_targets;
  const int32_t n = n_train;
  std::vector<TreeNode>& nodes = tree.nodes;
  const int32_t n_nodes = static_cast<int32_t>(nodes.size());
  std::vector<float> weight(static_cast<std::size_t>(n_nodes));
  for (int32_t j = 0; j < n_nodes; ++j) weight[j] = nodes[j].leaf_weight;
  assign_leaf_slots(leaf_groups, leaf_of_row, in_sample, n, n_threads, &leaf_slots);

  // Some levels at a time: their residuals grouped by leaf, then their
  // leaves; as many levels as keep the grouped residuals within
  // grouped_bytes (one level at least).
  const int64_t total = leaf_groups.total;
  const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(
      K, std::max<int64_t>(1, grouped_bytes / (4 * std::max<int64_t>(total, 1)))));
  std::vector<char> plain;
  for (int32_t first = 0; first < K; first += chunk) {
    const int32_t last = std::min(K, first + chunk);
    group_level_residuals(leaf_groups, leaf_slots, leaf_of_row, weight, y_train,
                          pred_train.data(), n, first, last, n_threads, &grouped_residuals,
                          &plain);
    float* res = grouped_residuals.data();
    fit_leaf_levels<std::vector<float>>(nodes, counts, K, first, last, n_threads,
                                        [&](int32_t j, int32_t k, std::vector<float>& redo) {
      const float w = nodes[j].leaf_weight;
      float* v = res + static_cast<std::size_t>(k - first) * static_cast<std::size_t>(total) +
                 leaf_groups.start[j];
      // A plain level needs no filtering: every value is kept, in order, and
      // no leaf holds both zeros.
      bool mixed_zeros = false;
      const int32_t l = plain[k - first] ? counts[j] : keep_finite(v, counts[j], &mixed_zeros);
      if (l == 0) return 0.0f;
      const float t = leaf_level(targets[k], w);
      const float value = leaf_quantile(v, l, t, !mixed_zeros);
      if (value != 0.0f || !mixed_zeros) return value;
      redo.clear();
      const float* pred_k = pred_train.data() + static_cast<std::size_t>(k) * n;
      for (int32_t r : inbag) {
        if (leaf_of_row[r] == j) redo.push_back((y_train[r] - pred_k[r]) / w);
      }
      const int32_t kept = keep_finite(redo.data(), static_cast<int32_t>(redo.size()), &mixed_zeros);
      return leaf_quantile(redo.data(), kept, t, !mixed_zeros);
    });
  }
}

// Every leaf uses all of its sampled rows, with case weights: each leaf's
// rows are listed in sample order (the order the weighted quantile sums
// weights in), then the leaves' levels are fitted on all threads.
void Boosting_Model::fit_weighted_rows(Tree& tree, const std::vector<int32_t>& leaf_of_row,
                                       const std::vector<int32_t>& counts) {
  const int32_t K = params->n_targets;
  const int32_t m = static_cast<int32_t>(inbag.size());
  const std::size_t n = static_cast<std::size_t>(n_train);
  std::vector<TreeNode>& nodes = tree.nodes;
  // Each leaf's run, as the counted groups lay them out.
  const std::vector<int64_t>& first = leaf_groups.start;
  std::vector<int64_t> fill(first.begin(), first.end() - 1);
  // Each row's response and weight are gathered once for all K levels.
  std::vector<int32_t> leaf_rows(static_cast<std::size_t>(m));
  std::vector<float> leaf_y(static_cast<std::size_t>(m));
  std::vector<float> leaf_weight(static_cast<std::size_t>(m));
  const float* case_weight = train->weights.data();
  for (int32_t p = 0; p < m; ++p) {
    const int32_t r = inbag[p];
    const int64_t i = fill[leaf_of_row[r]]++;
    leaf_rows[i] = r;
    leaf_y[i] = y_train[r];
    leaf_weight[i] = case_weight[r];
  }
  fit_leaf_levels<Weighted_Values>(nodes, counts, K, 0, K, n_threads, [&](int32_t j, int32_t k,
                                                                   Weighted_Values& values) {
    const float w = nodes[j].leaf_weight;
    const float* pred_k = pred_train.data() + static_cast<std::size_t>(k) * n;
    values.clear();
    for (int64_t i = first[j]; i < first[j + 1]; ++i) {
      add_weighted_residual(leaf_y[i], pred_k[leaf_rows[i]], w, leaf_weight[i], &values);
    }
    return weighted_leaf_quantile(values, w, targets[k]);
  });
}

void Boosting_Model::fit_drawn_leaves(Tree& tree, const std::vector<int32_t>& leaf_of_row,
                                      const std::vector<int32_t>& leaf_alloc) {
  const int32_t K = params->n_targets;
  const int32_t m = static_cast<int32_t>(inbag.size());
  const std::size_t n = static_cast<std::size_t>(n_train);
  const bool case_weights = !train->weights.empty();
  std::vector<TreeNode>& nodes = tree.nodes;

  // Sample positions of the rows that end in each leaf, in sample order.
  std::vector<std::vector<int32_t>> node_rows(nodes.size());
  for (int32_t j = 0; j < m; ++j) node_rows[leaf_of_row[inbag[j]]].push_back(j);

  for (std::size_t j = 0; j < nodes.size(); ++j) {
    TreeNode& node = nodes[j];
    const std::vector<int32_t>& rows = node_rows[j];
    const int32_t c = static_cast<int32_t>(rows.size());
    if (!node.is_leaf() || c == 0) continue;
    node.leaf_values.assign(K, 0.0f);
    const float w = node.leaf_weight;
    if (w == 0.0f || leaf_alloc[j] <= 0) continue;

    // Choose s of the leaf's c rows without replacement (a partial shuffle).
    const int32_t s = leaf_alloc[j];
    sample_index.resize(c);
    for (int32_t i = 0; i < c; ++i) sample_index[i] = i;
    if (c > s) {
      for (int32_t t = 0; t < s; ++t) {
        double u = draws.next();
        double d = std::floor(static_cast<double>(static_cast<float>(c - t)) * u);
        int32_t pick = static_cast<int32_t>(d) + t;
        pick = std::min(std::max(pick, t), c - 1);
        std::swap(sample_index[t], sample_index[pick]);
      }
    }

    // Responses, weights and current predictions of the chosen rows only, in
    // the order chosen: the budget, not the sample, bounds this work and
    // this memory.
    const std::size_t chosen = static_cast<std::size_t>(s);
    inbag_y.resize(chosen);
    inbag_pred.resize(K * chosen);
    if (case_weights) chosen_weights.resize(chosen);
    for (int32_t i = 0; i < s; ++i) {
      const std::size_t r = static_cast<std::size_t>(inbag[rows[sample_index[i]]]);
      inbag_y[i] = y_train[r];
      for (int32_t k = 0; k < K; ++k) inbag_pred[k * chosen + i] = pred_train[k * n + r];
      if (case_weights) chosen_weights[i] = train->weights[r];
    }

    residuals.resize(s);
    for (int32_t k = 0; k < K; ++k) {
      const float* pred_k = inbag_pred.data() + k * chosen;
      if (case_weights) {
        node.leaf_values[k] = weighted_leaf_value(s, pred_k, w, targets[k]);
        continue;
      }
      for (int32_t i = 0; i < s; ++i) residuals[i] = (inbag_y[i] - pred_k[i]) / w;
      bool mixed_zeros = false;
      const int32_t l = keep_finite(residuals.data(), s, &mixed_zeros);
      if (l == 0) continue;  // stays 0
      node.leaf_values[k] =
          leaf_quantile(residuals.data(), l, leaf_level(targets[k], w), !mixed_zeros);
    }
  }
}
