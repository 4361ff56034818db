#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>

#include "boost/Boosting_Model.h"
#include "boost/code_routes.h"
#include "boost/feature_sample.h"
#include "boost/flat_model.h"
#include "boost/monotone_leaves.h"
#include "boost/node_covers.h"
#include "boost/round_history.h"
#include "boost/row_shuffle.h"
#include "data/allocation.h"
#include "data/float_bits.h"
#include "data/huge_pages.h"
#include "data/matrix_values.h"
#include "data/parallel.h"
#include "data/uniform_draws.h"
#include "data/r_runtime.h"
#include "grow/NodeHist.h"
#include "grow/level_shrinkage.h"
#include "grow/split_search.h"
#include "shard/shard_node.h"
#include "shard/shard_round.h"

namespace {

// Rows per block of the per-row loops; the loops go parallel once every
// thread gets a few blocks, since a row costs only a few nanoseconds.
constexpr int64_t kRowBlock = 4096;
constexpr int64_t kRowsPerThread = 4 * kRowBlock;

// The round's tree alone in the compact layout prediction walks (its
// contributions are set once the leaves are fitted); its node
// indices are the tree's own (the root first).
Flat_Model flatten_tree(const std::shared_ptr<Tree>& tree, int32_t n_targets) {
  Trained_Model one;
  one.n_targets = n_targets;
  one.trees = {tree};
  one.n_trees = 1;
  return flatten_model(one, 0, SIZE_MAX);
}

// Sends every row of `data` to its leaf of the tree in `flat` by its values
// and adds the leaf's contributions (node-major, K per node) to the row's
// predictions `pred` (level-major, stride n), a block of rows a step at a
// time; no leaf is kept per row. Rows of a table view are read into a small
// buffer a block at a time, only the columns the tree reads (a tree of depth
// d reads at most 2^d - 1 of them; a leaf reads column 0).
void route_and_update(const Flat_Model& flat, const RMatrix& data, int32_t n, int32_t n_targets,
                      std::vector<float>& pred, int32_t n_threads) {
  const int32_t teams = threads_for(n, kRowsPerThread, n_threads);
  const std::size_t stride = static_cast<std::size_t>(n);
  const float* contribution = flat.contribution.data();
  std::vector<int32_t> columns;
  if (data.data == nullptr) {
    std::vector<char> read(static_cast<std::size_t>(data.ncol), 0);
    for (const Flat_Node& node : flat.nodes) read[static_cast<std::size_t>(node.feature)] = 1;
    for (int32_t c = 0; c < data.ncol; ++c) {
      if (read[static_cast<std::size_t>(c)] != 0) columns.push_back(c);
    }
  }
  parallel_blocks(n, kRowBlock, teams, [&](int64_t begin, int64_t end) {
    std::vector<double> block;
    if (data.data == nullptr) block.resize(static_cast<std::size_t>(kWalkRows) * data.ncol);
    int32_t at[kWalkRows];
    for (int64_t from = begin; from < end; from += kWalkRows) {
      const int32_t first = static_cast<int32_t>(from);
      const int32_t count = static_cast<int32_t>(std::min<int64_t>(end - from, kWalkRows));
      if (data.data != nullptr) {
        const Flat_Tree& tree = flat.trees[0];
        const auto row_of = [first](int32_t i) { return first + i; };
        if (tree.has_categorical) {
          walk_rows_of<true>(flat, tree, data.data, data.nrow, count, row_of, at);
        } else {
          walk_rows_of<false>(flat, tree, data.data, data.nrow, count, row_of, at);
        }
      } else {
        for (int32_t c : columns) {
          column_block(data, c, first, count, block.data() + static_cast<std::size_t>(c) * count);
        }
        walk_rows(flat, flat.trees[0], block.data(), count, 0, count, at);
      }
      for (int32_t k = 0; k < n_targets; ++k) {
        float* p = pred.data() + static_cast<std::size_t>(k) * stride + first;
        const float* c = contribution + k;
        for (int32_t i = 0; i < count; ++i) {
          p[i] = c[static_cast<std::size_t>(at[i]) * n_targets] + p[i];
        }
      }
    }
  });
}

// Placing the sampled rows writes the per-row leaf at random
// rows, while routing reads every row's codes front to back. Measured on 20
// features, depth 6 (one thread, a busy machine): placing made a tree 1.4x
// cheaper at 300 000 rows (sample 0.8), routing 1.2x at 1 000 000 (sample
// 0.5), once the per-row arrays no longer stay in cache. Both give the same
// leaves.
constexpr int32_t kPlaceRowsMax = 1 << 19;

// Training rows routed by their codes a batch at a time, each row's leaf
// written to leaf_of as its batch is walked.
struct Listed_Rows {
  const Code_Tree& codes;
  const TrainHist& hist;
  const RMatrix& data;
  std::vector<int32_t>& leaf_of;
  int32_t listed[kWalkRows];
  int32_t reached[kWalkRows];
  int32_t count = 0;

  void add(int32_t r) {
    listed[count++] = r;
    if (count == kWalkRows) flush();
  }
  void flush() {
    if (count == 0) return;
    route_listed_by_codes(codes, hist, data, listed, count, reached);
    for (int32_t i = 0; i < count; ++i) leaf_of[listed[i]] = reached[i];
    count = 0;
  }
};

// Sends every training row to its leaf. The sampled rows' leaves are read
// from where the growth left them (`rows`, the sample reordered, with each
// node's range in `ranges`) as long as every split above the leaf treats
// training rows the same on bin codes and on raw values; the rows of any
// other leaf, and the rows held out of the sample (in_sample[r] == 0), are
// routed by their codes (`codes`, the same tree, route_row's rules).
void place_training_rows(const Tree& tree, const Code_Tree& codes, const TrainHist& hist,
                         const RMatrix& data, const Node_Ranges& ranges,
                         const std::vector<int32_t>& rows, const std::vector<char>& in_sample,
                         std::vector<int32_t>& leaf_of, int32_t n_threads) {
  const std::vector<TreeNode>& nodes = tree.nodes;
  const int32_t n_nodes = static_cast<int32_t>(nodes.size());
  // Leaves by their first position (pre-order puts them in position order),
  // and whether rows may be placed from the ranges. Parents precede children.
  std::vector<char> path_exact(static_cast<std::size_t>(n_nodes), 1);
  std::vector<int32_t> leaves;
  for (int32_t j = 0; j < n_nodes; ++j) {
    const TreeNode& node = nodes[j];
    if (node.is_leaf()) {
      if (ranges.count[j] > 0) leaves.push_back(j);
      continue;
    }
    const char here = path_exact[j] && ranges.exact[j];
    path_exact[node.left] = here;
    path_exact[node.right] = here;
  }
  std::sort(leaves.begin(), leaves.end(),
            [&](int32_t a, int32_t b) { return ranges.first[a] < ranges.first[b]; });

  const int32_t m = static_cast<int32_t>(rows.size());
  const int32_t teams = threads_for(m, kRowsPerThread, n_threads);
  parallel_blocks(m, kRowBlock, teams, [&](int64_t begin, int64_t end) {
    // The leaf holding position `begin`, then the following ones in turn;
    // the rows of leaves that must be routed go in batches.
    Listed_Rows batch{codes, hist, data, leaf_of};
    std::size_t l = static_cast<std::size_t>(
        std::upper_bound(leaves.begin(), leaves.end(), begin,
                         [&](int64_t pos, int32_t leaf) { return pos < ranges.first[leaf]; }) -
        leaves.begin() - 1);
    // Leaf by leaf over the block's positions.
    for (int64_t i = begin; i < end; ++l) {
      const int32_t leaf = leaves[l];
      const int64_t stop =
          std::min<int64_t>(end, static_cast<int64_t>(ranges.first[leaf]) + ranges.count[leaf]);
      if (path_exact[leaf]) {
        for (; i < stop; ++i) leaf_of[rows[i]] = leaf;
        continue;
      }
      for (; i < stop; ++i) batch.add(rows[i]);
    }
    batch.flush();
  });
  // Held-out rows in row order, so that their codes are read front to back.
  if (m == data.nrow) return;
  const char* sampled = in_sample.data();
  parallel_blocks(data.nrow, kRowBlock, threads_for(data.nrow - m, kRowsPerThread, n_threads),
                  [&](int64_t begin, int64_t end) {
                    Listed_Rows batch{codes, hist, data, leaf_of};
                    for (int64_t r = begin; r < end; ++r) {
                      if (!sampled[r]) batch.add(static_cast<int32_t>(r));
                    }
                    batch.flush();
                  });
}

// Adds the tree's contributions (node-major, K per node) to the level-major
// predictions `pred` (stride n) of rows whose leaves are in `leaf_of`.
// Threads take blocks of rows, each row's K entries updated by one thread.
void update_predictions(const std::vector<float>& contribution, const std::vector<int32_t>& leaf_of,
                        int32_t n, int32_t n_targets, std::vector<float>& pred,
                        int32_t n_threads) {
  const std::size_t stride = static_cast<std::size_t>(n);
  const int32_t* leaf = leaf_of.data();
  const int32_t teams = threads_for(n, kRowsPerThread, n_threads);
  parallel_blocks(n, kRowBlock, teams, [&](int64_t begin, int64_t end) {
    for (int32_t k = 0; k < n_targets; ++k) {
      float* p = pred.data() + k * stride;
      const float* c = contribution.data() + k;
      for (int64_t r = begin; r < end; ++r) {
        p[r] = c[static_cast<std::size_t>(leaf[r]) * n_targets] + p[r];
      }
    }
  });
}

// One scratch histogram per depth a node of this tree can reach. A node at
// depth d holds at most m - d rows and splits only with two or more, so no
// more than m + 1 entries are ever used whatever max_depth says. Entries
// past the root's are shaped by build_hist on their first use, so memory
// follows the depth the tree actually reaches.
std::size_t level_hist_count(int32_t max_depth, int64_t m) {
  int64_t wanted = static_cast<int64_t>(max_depth) + 2;
  int64_t reachable = m + 1;
  return static_cast<std::size_t>(std::max<int64_t>(1, std::min(wanted, reachable)));
}

}  // namespace

void Boosting_Model::add_one() {
  grow_round();
  finish_round();
}

namespace {

constexpr const char* kSmallerTrees =
    "use shallower trees (`max_depth`), a larger `min_node_size` or fewer rounds (`n_rounds`)";

}  // namespace

// Bytes the trees grown so far hold, and a round's scratch: what a failed
// allocation in a round is about.
double Boosting_Model::round_bytes() const {
  double nodes = 0.0;
  for (const std::shared_ptr<Tree>& tree : trees) nodes += static_cast<double>(tree->nodes.size());
  return nodes * (80.0 + 2.0 * params->n_targets) + 13.0 * static_cast<double>(n_train);
}

void Boosting_Model::grow_round() {
  allocating("the trees and a boosting round's scratch", round_bytes(), kSmallerTrees,
             [&] { grow_tree(); });
}

void Boosting_Model::finish_round() {
  allocating("the trees and a boosting round's scratch", round_bytes(), kSmallerTrees,
             [&] { finish_tree(); });
}

void Boosting_Model::grow_tree() {
  const int32_t K = params->n_targets;
  const int32_t n = n_train;
  // The loss history has room for n_rounds rounds only.
  if (static_cast<std::size_t>(rounds_done) >= loss_total.size()) {
    throw std::logic_error("veltrask: more boosting rounds than n_rounds");
  }

  // Shuffle all rows, then keep those after the holdout positions. The
  // shuffle runs in the sample's own storage, so no separate permutation of
  // all rows is kept.
  int64_t m_all;  // the sample over all shards
  if (shard != nullptr) {
    m_all = shard_draw_sample(*this);
    if (m_all == 0) throw Shard_Agreed_Failure("Not enough inbag data.");
  } else {
    inbag.resize(static_cast<std::size_t>(n));
    for (int32_t i = 0; i < n; ++i) inbag[i] = i;
    shuffle_rows_shared(draws, inbag.data(), n, n_threads, shuffle_draws);
    if (n_holdout > 0 && n_holdout < n) {
      inbag.erase(inbag.begin(), inbag.begin() + n_holdout);
    } else if (n_holdout != 0) {
      inbag.clear();
    }
    if (inbag.empty()) throw std::runtime_error("Not enough inbag data.");
    m_all = static_cast<int64_t>(inbag.size());
  }
  const int32_t m = static_cast<int32_t>(inbag.size());

  // The level whose gradient shapes this tree.
  const int32_t level = scaled_draw(draws, K);
  const float tau = targets[level];

  // The features this tree may split on, drawn next when trees take a share
  // of them, and the directions constrained splits must take.
  Split_Rules rules;
  const int32_t n_allowed = features_per_tree(params->feature_fraction, train->ncol);
  if (n_allowed < train->ncol) {
    draw_features(draws, train->ncol, n_allowed, feature_order, allowed_features);
    rules.allowed = allowed_features.data();
  }
  if (!params->monotone.empty()) rules.monotone = params->monotone.data();
  const bool any_rules = rules.allowed != nullptr || rules.monotone != nullptr;

  // The gradient is taken in row order over the marked sample, so y and the
  // level's predictions are read front to back instead of at the shuffled
  // positions; each row's value does not depend on the order. Rows outside
  // the sample get 0. Case weights scale each row's gradient, so node sums
  // are weighted sums; the histograms also sum the weights, which the split
  // score divides by.
  mark_sample();
  const float* level_pred = pred_train.data() + static_cast<std::size_t>(level) * n;
  const float* yv = y_train.data();
  const char* in = in_sample.data();
  const float* case_weight = train->weights.empty() ? nullptr : train->weights.data();
  float* g = grad.data();
  // Both choices are made on the bits, by masks: the sample and the sign of
  // the residual are near random, so branches on them would mispredict.
  const uint32_t above = float_bits(1.0f - tau);  // gradient of a prediction above the response
  const uint32_t below = float_bits(-tau);
  parallel_blocks(n, kRowBlock, threads_for(n, kRowsPerThread, n_threads),
                  [&](int64_t begin, int64_t end) {
                    for (int64_t r = begin; r < end; ++r) {
                      const float d = yv[r] - level_pred[r];
                      const uint32_t negative = 0u - static_cast<uint32_t>(d < 0.0f);
                      const uint32_t keep = 0u - static_cast<uint32_t>(in[r] != 0);
                      uint32_t bits = (above & negative) | (below & ~negative);
                      if (case_weight != nullptr) {
                        bits = float_bits(bits_float(bits) * case_weight[r]);
                      }
                      g[r] = bits_float(bits & keep);  // +0 outside the sample
                    }
                  });

  auto tree = std::make_shared<Tree>();
  std::vector<int32_t>& rows = grown.rows;
  rows.assign(inbag.begin(), inbag.end());
  Node_Ranges& ranges = grown.ranges;
  ranges = Node_Ranges();
  ranges.root_rows = rows.data();
  {
    std::vector<NodeHist> level_hists(level_hist_count(params->max_depth, m_all));
    level_hists[0].init(train_hist);
    // Exact sums make the histograms independent of how the rows were split
    // up, so a fit over shards grows the one-process fit's trees.
    const Two_Values two{1.0f - tau, -tau};
    const Two_Values* exact = params->exact_sums ? &two : nullptr;
    const Shard_Collective* collective = shard != nullptr ? &shard->collective : nullptr;
    fill_node_hist(train_hist, grad, rows.data(), m, exact, collective, &level_hists[0],
                   n_threads);
    // A factor's level effect is judged once per fit where the test sees the
    // most rows; deeper nodes may shrink less when their own rows show more.
    if (rounds_done == 0 && params->category_smoothing > 0.0f) {
      fit_level_priors(level_hists[0], train->categorical, params->category_smoothing,
                       level_priors);
    }
    grow_node(tree->nodes, *train, train_hist, grad, rows.data(), m, level_hists[0], level_hists,
              0, params->max_depth, params->min_node_size, n_threads,
              params->category_smoothing, &ranges,
              level_priors.empty() ? nullptr : &level_priors, &draws,
              any_rules ? &rules : nullptr, collective, exact);
  }
  // The node vector grew by doubling; a kept tree holds only its nodes.
  tree->nodes.shrink_to_fit();
  grown.tree = std::move(tree);
}

void Boosting_Model::finish_tree() {
  const int32_t K = params->n_targets;
  const int32_t n = n_train;
  if (!grown.tree) throw std::logic_error("veltrask: a round finished before its tree was grown");
  std::shared_ptr<Tree> tree = std::move(grown.tree);
  grown.tree.reset();
  trees.push_back(tree);

  // Every training row gets its leaf once; the leaf fitting reads the sampled
  // rows' leaves from the same placement (the tree's shape is final by now).
  Flat_Model flat = flatten_tree(tree, K);
  const Code_Tree codes = code_tree(flat, train_hist);
  if (n <= kPlaceRowsMax) {
    place_training_rows(*tree, codes, train_hist, *train, grown.ranges, grown.rows, in_sample,
                        row_leaf, n_threads);
  } else {
    route_by_codes(codes, train_hist, *train, row_leaf, n_threads);
  }
  fit_marked_leaves(*tree, row_leaf);
  if (!params->monotone.empty()) {
    const Monotone_Rows rows{&targets, &y_train, &pred_train, &row_leaf, &in_sample,
                             &train->weights};
    bound_monotone_leaves(*tree, params->monotone, rows, n_threads);
  }
  tree->cover = node_covers(*tree, row_leaf, in_sample, train->weights, n_threads);
  if (shard != nullptr) shard_sum_covers(shard->collective, &tree->cover);

  set_tree_contributions(*tree, 0, params->learning_rate, &flat);
  update_predictions(flat.contribution, row_leaf, n, K, pred_train, n_threads);

  if (!valid->empty) {
    if (n_valid > 0) {
      route_and_update(flat, *valid, n_valid, K, pred_valid, n_threads);
    }
    if (shard != nullptr) {
      shard_pinball_loss(*shard, y_valid, pred_valid, targets, round_loss, shard->total_valid,
                         n_threads);
    } else if (valid->weights.empty()) {
      pinball_loss(y_valid, pred_valid, targets, round_loss, n_threads);
    } else {
      pinball_loss(y_valid, pred_valid, targets, round_loss, valid->weights, n_threads);
    }
    record_round(*this);
    track_best_round(*this);
  } else {
    if (shard != nullptr) {
      shard_pinball_loss(*shard, y_train, pred_train, targets, round_loss, shard->total_rows,
                         n_threads);
    } else if (train->weights.empty()) {
      pinball_loss(y_train, pred_train, targets, round_loss, n_threads);
    } else {
      pinball_loss(y_train, pred_train, targets, round_loss, train->weights, n_threads);
    }
    record_round(*this);
  }
  ++rounds_done;
}

void Boosting_Model::validation_predictions(int32_t rounds, std::vector<float>& out) const {
  const int32_t K = params->n_targets;
  const std::size_t nv = static_cast<std::size_t>(n_valid);
  assign_large(out, static_cast<std::size_t>(K) * nv, 0.0f);
  for (int32_t k = 0; k < K; ++k) std::fill_n(out.begin() + k * nv, nv, base_values[k]);
  if (n_valid == 0) return;
  // Tree by tree, as the rounds added them: the same float sums.
  for (int32_t t = 0; t < rounds; ++t) {
    const std::shared_ptr<Tree>& tree = trees[static_cast<std::size_t>(t)];
    Flat_Model flat = flatten_tree(tree, K);
    set_tree_contributions(*tree, 0, params->learning_rate, &flat);
    route_and_update(flat, *valid, n_valid, K, out, n_threads);
  }
}
