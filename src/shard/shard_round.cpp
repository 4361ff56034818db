/*
 * Runs the parts of a boosting round whose result depends on the rows of all shards. Sampling
 * needs no message, as each process shuffles the same full list of row numbers and keeps its own.
 * Quantiles are found by turning levels into ranks among the summed counts and selecting those
 * ranks across the shards, while losses are plain sums divided at the end. Decisions about which
 * selections to make rest on summed counts, so the collective calls stay in step even where a
 * shard has no rows.
 */
#include "shard/shard_round.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <limits>

#include "boost/leaf_groups.h"
#include "boost/leaf_quantile.h"
#include "boost/row_shuffle.h"
#include "data/float_bits.h"
#include "data/r_runtime.h"
#include "shard/shard_select.h"

namespace {

// Rows per block when the sampled rows are grouped by leaf.
constexpr int64_t kGroupBlock = 16384;

}  // namespace

// Processes must enter with the same state of model.draws and the same shuffle settings, otherwise
// their permutations differ and a row could be sampled twice or not at all.
int64_t shard_draw_sample(Boosting_Model& model) {
  const Shard& shard = *model.shard;
  const auto start = std::chrono::steady_clock::now();
  const int32_t total = static_cast<int32_t>(shard.total_rows);
  // The permutation of all shards' rows is made in the sample's storage,
  // then this shard's rows among the sampled positions are moved to its
  // front, in order (a row is never written past where it is read).
  std::vector<int32_t>& perm = model.inbag;
  perm.resize(static_cast<std::size_t>(total));
  for (int32_t i = 0; i < total; ++i) perm[i] = i;
  shuffle_rows_shared(model.draws, perm.data(), total, model.n_threads, model.shuffle_draws);
  // The first `holdout` positions of the permutation are left out. With 10 rows and a holdout of
  // 4, positions 4 to 9 form the sample and 6 is returned; a negative holdout, or one of 10 or
  // more, leaves the sample empty.
  const int32_t holdout = model.n_holdout;
  int32_t from = total;
  if (holdout == 0) {
    from = 0;
  } else if (holdout > 0 && holdout < total) {
    from = holdout;
  }
  const int64_t first = shard.first_row;
  const int64_t end = first + model.n_train;
  std::size_t kept = 0;
  for (int32_t p = from; p < total; ++p) {
    const int64_t row = perm[p];
    // Row numbers become local here: with first_row 100 and 50 training rows, row 120 is kept as
    // 20 and row 150 belongs to another shard.
    if (row >= first && row < end) perm[kept++] = static_cast<int32_t>(row - first);
  }
  perm.resize(kept);
  if (shard.sample_seconds != nullptr) {
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    *shard.sample_seconds += d.count();
  }
  // The size over all shards, not `kept`, so that processes agree on whether the sample is empty
  // even when one of them kept no row.
  return static_cast<int64_t>(total - from);
}

std::vector<float> shard_type7_quantiles(const Shard_Collective& collective,
                                         const std::vector<float>& y,
                                         const std::vector<float>& levels) {
  std::vector<uint32_t> keys(y.size());
  for (std::size_t i = 0; i < y.size(); ++i) keys[i] = float_order_key(y[i]);
  std::sort(keys.begin(), keys.end());
  int64_t n = static_cast<int64_t>(keys.size());
  collective.sum_counts(collective.context, &n, 1, kTrafficOther);
  const std::size_t K = levels.size();
  std::vector<float> out(K, static_cast<float>(R_NaReal));
  // Returning is possible only after the sum: a shard without values must go on to the selection
  // if another shard has some.
  if (n == 0) return out;

  // As the one-process rule (sorted values s, h = tau (n - 1) + 1, j = floor(h)):
  // each level reads s[j - 1] and s[j], or an end of s.
  struct Plan {
    int64_t low;
    int64_t high;  // -1: the level is s[low] itself
    float g;
  };
  std::vector<Plan> plans(K);
  for (std::size_t k = 0; k < K; ++k) {
    const float tau = levels[k];
    if (tau <= 0.0f) {
      plans[k] = {0, -1, 0.0f};
    } else if (tau >= 1.0f) {
      plans[k] = {n - 1, -1, 0.0f};
    } else {
      // For n = 5 and tau = 0.3, h is 2.2, so j = 2 and g = 0.2: the level lies a fifth of the way
      // from s[1] to s[2]. With 10 and 20 there, the result is 12.
      const float h = tau * static_cast<float>(n - 1) + 1.0f;
      const int64_t j = static_cast<int64_t>(std::floor(h));
      const float g = h - static_cast<float>(j);
      // Single-precision rounding can lift h to n or beyond for a level just below 1; s[j] would
      // then lie past the end, so the largest value is taken.
      plans[k] = j >= n ? Plan{n - 1, -1, 0.0f} : Plan{j - 1, j, g};
    }
  }
  std::vector<Sorted_Selection> tasks;
  const int64_t local = static_cast<int64_t>(keys.size());
  for (const Plan& p : plans) {
    tasks.push_back({keys.data(), local, p.low});
    if (p.high >= 0) tasks.push_back({keys.data(), local, p.high});
  }
  const std::vector<uint32_t> found = select_sorted_keys(collective, tasks, kTrafficOther);
  std::size_t at = 0;
  for (std::size_t k = 0; k < K; ++k) {
    // Results come back in task order, one or two per level, so this loop must consume them
    // exactly as the tasks were pushed.
    const float lower = order_key_float(found[at++]);
    if (plans[k].high < 0) {
      out[k] = lower;
      continue;
    }
    const float upper = order_key_float(found[at++]);
    out[k] = (upper - lower) * plans[k].g + lower;
  }
  return out;
}

void fit_shard_leaves(Boosting_Model& model, Tree& tree, const std::vector<int32_t>& leaf_of_row) {
  const Shard_Collective& collective = model.shard->collective;
  const int32_t K = model.params->n_targets;
  const int32_t n = model.n_train;
  std::vector<TreeNode>& nodes = tree.nodes;
  for (TreeNode& node : nodes) node.leaf_values.clear();
  const int32_t n_nodes = static_cast<int32_t>(nodes.size());

  Leaf_Groups& groups = model.leaf_groups;
  count_leaf_rows(leaf_of_row, model.in_sample, n, n_nodes, kGroupBlock, model.n_threads, &groups);
  std::vector<int64_t> counts(static_cast<std::size_t>(n_nodes));
  for (int32_t j = 0; j < n_nodes; ++j) counts[j] = groups.start[j + 1] - groups.start[j];
  // `counts` stays local, for finding this shard's runs, while `all_counts` decides which leaves
  // get values.
  std::vector<int64_t> all_counts(counts);
  collective.sum_counts(collective.context, all_counts.data(), n_nodes, kTrafficLeaves);

  std::vector<float> weight(static_cast<std::size_t>(n_nodes));
  for (int32_t j = 0; j < n_nodes; ++j) weight[j] = nodes[j].leaf_weight;
  assign_leaf_slots(groups, leaf_of_row, model.in_sample, n, model.n_threads, &model.leaf_slots);
  std::vector<char> plain;
  group_level_residuals(groups, model.leaf_slots, leaf_of_row, weight, model.y_train,
                        model.pred_train.data(), n, 0, K, model.n_threads,
                        &model.grouped_residuals, &plain);

  // One selection per leaf and level: the leaf's finite scaled residuals here,
  // and how many there are on all shards.
  struct Slot {
    int32_t node;
    int32_t level;
  };
  std::vector<Slot> slots;
  std::vector<Run_Selection> tasks;
  const int64_t total = groups.total;
  float* res = model.grouped_residuals.data();
  for (int32_t j = 0; j < n_nodes; ++j) {
    TreeNode& node = nodes[j];
    // Testing the summed count gives each shard the same slots in the same order. A shard with no
    // rows in the leaf still adds a task, with an empty run.
    if (!node.is_leaf() || all_counts[j] == 0) continue;
    node.leaf_values.assign(K, 0.0f);
    if (node.leaf_weight == 0.0f) continue;
    for (int32_t k = 0; k < K; ++k) {
      // Runs are laid out level by level, then leaf by leaf: with total 100, level 2 of a leaf
      // starting at 30 begins at 230.
      float* v = res + k * total + groups.start[j];
      bool mixed_zeros = false;
      const int32_t l = keep_finite(v, static_cast<int32_t>(counts[j]), &mixed_zeros);
      slots.push_back({j, k});
      tasks.push_back({v, l, 0});
    }
  }
  std::vector<int64_t> finite(tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) finite[i] = tasks[i].count;
  collective.sum_counts(collective.context, finite.data(), static_cast<int64_t>(finite.size()),
                        kTrafficLeaves);
  // A level with no finite residual on any shard keeps 0.
  std::vector<Slot> chosen;
  std::vector<Run_Selection> selections;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    // Again the summed count decides, so the list of selections is the same everywhere, though a
    // shard may have nothing finite to offer.
    if (finite[i] == 0) continue;
    const TreeNode& node = nodes[slots[i].node];
    const float target = model.targets[slots[i].level];
    // Scaling by a negative weight reverses the order of the residuals, so the 0.9 level is then
    // read at 0.1.
    const float t = node.leaf_weight > 0.0f ? target : 1.0f - target;
    // The rank counts within the finite residuals of all shards, whereas the task's `count`
    // remains the length of the local run.
    tasks[i].rank = leaf_rank(t, finite[i]);
    chosen.push_back(slots[i]);
    selections.push_back(tasks[i]);
  }
  std::vector<float> values(selections.size());
  // Selection reorders and overwrites the runs in model.grouped_residuals, so the residuals cannot
  // be read from there afterwards.
  select_in_runs(collective, selections, values.data(), kTrafficLeaves, model.n_threads);
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    nodes[chosen[i].node].leaf_values[chosen[i].level] = values[i];
  }
}

void shard_pinball_loss(const Shard& shard, const std::vector<float>& y,
                        const std::vector<float>& pred, const std::vector<float>& targets,
                        std::vector<float>& out, int64_t n_all, int32_t n_threads) {
  pinball_sums(y, pred, targets, out, n_threads);
  const Shard_Collective& collective = shard.collective;
  collective.sum_floats(collective.context, out.data(), static_cast<int64_t>(out.size()),
                        kTrafficOther);
  // Dividing after the sum weights rows equally: sums of 4 over 1 row and 0 over 3 rows give 4 / 4
  // = 1, where averaging the two shard means would give 2.
  const float n = static_cast<float>(n_all);
  for (float& s : out) s = s / n;
}
