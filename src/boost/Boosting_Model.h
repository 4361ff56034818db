// The whole state of one training run: borrowed data, response copies, target
// levels, current predictions, trees, loss history and per-round buffers.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "boost/Tree.h"
#include "boost/leaf_groups.h"
#include "bridge/Boost_Params.h"
#include "data/RMatrix.h"
#include "data/TrainHist.h"
#include "data/uniform_draws.h"
#include "grow/split_search.h"
#include "shard/Shard.h"

class Boosting_Model {
 public:
  std::vector<std::shared_ptr<Tree>> trees;
  std::vector<float> base_values;
  std::vector<float> targets;
  RMatrix* train;
  TrainHist train_hist;
  RMatrix* valid;
  int32_t n_train;
  int32_t n_valid;
  std::vector<float> y_train;
  std::vector<float> y_valid;
  std::vector<float> pred_train;      // level-major: k * n_train + r
  std::vector<float> pred_valid;      // level-major: k * n_valid + r
  std::vector<float> loss_by_level;   // round j, level k at j * K + k
  std::vector<float> loss_total;
  Boost_Params* params;
  int32_t n_holdout;
  int32_t rounds_done;
  std::vector<int32_t> inbag;         // the round's sample in sample order (shuffled in place)
  std::vector<int32_t> shuffle_draws; // the shuffle's draws, when threads make them
  std::vector<float> grad;
  std::vector<int32_t> row_leaf;
  // A leaf's chosen rows when the leaf budget draws some of its rows: their
  // responses, predictions (level-major, the chosen count as stride) and
  // case weights, in the order drawn. Empty unless a leaf draws.
  std::vector<float> inbag_y;
  std::vector<float> inbag_pred;
  std::vector<float> chosen_weights;
  std::vector<float> round_loss;
  std::vector<int32_t> sample_index;
  std::vector<float> residuals;
  std::vector<char> in_sample;        // per training row: 1 when in this round's sample
  Leaf_Groups leaf_groups;            // the sampled rows grouped by leaf
  Leaf_Slots leaf_slots;                 // the sampled rows and their slots in their leaves' groups
  std::vector<float> grouped_residuals;  // some levels' residuals, leaf by leaf (leaf_groups.h)
  // The most bytes of grouped residuals a tree holds beyond one level's: all
  // K levels of a small sample are grouped in one pass and fitted together,
  // a large sample's a few levels at a time. The values do not depend on it.
  int64_t grouped_bytes = int64_t{1} << 24;
  int32_t best_round;
  float best_loss;
  bool stopped;
  bool stalled = false;               // `stopped` was raised by the relative-gain rule
  int32_t n_threads;                  // most threads a round may use; draws stay on the caller's
  Uniform_Draws draws;                // every random draw of the rounds (R's stream by default)
  std::vector<std::pair<float, float>> weighted_residuals;  // leaf scratch with case weights
  // Each feature's level prior from the first tree's root (grow/level_shrinkage.h);
  // empty without category smoothing.
  std::vector<double> level_priors;
  // The features the current tree may split on (boost/feature_sample.h);
  // unused while every tree may split on all of them.
  std::vector<int32_t> feature_order;
  std::vector<char> allowed_features;
  // Set when the training rows are spread over shards (shard/Shard.h): the
  // model then holds this shard's rows, and bins, starting values, samples,
  // node histograms, leaf quantiles and losses are those of all shards' rows.
  const Shard* shard = nullptr;
  // The tree grow_round grew, the sample in the order the growth left it and
  // each node's range of it, for finish_round.
  struct Grown_Tree {
    std::shared_ptr<Tree> tree;
    std::vector<int32_t> rows;
    Node_Ranges ranges;
  } grown;

  // The responses are taken by value: a caller that hands them over with
  // std::move leaves the model the only copy.
  Boosting_Model(RMatrix* train, RMatrix* valid, std::vector<float> y_train,
                 std::vector<float> y_valid, Boost_Params* params, int32_t n_threads = 1,
                 const Shard* shard = nullptr);

  // One boosting round; throws std::runtime_error("Not enough inbag data.")
  // when the sample is empty.
  void add_one();
  // add_one in two steps. grow_round makes every random draw of the round
  // (the sample, the level, the feature orders; none in the leaves unless
  // the leaf budget draws rows) and grows the tree; it changes nothing that
  // the next grow_round reads, so it may be run again from other draws.
  // finish_round fits the leaves and adds the tree to the model.
  void grow_round();
  void finish_round();

  // A new trained model holding the trees to keep; the caller owns it.
  Trained_Model* get_trained() const;

  // The validation predictions after the first `rounds` rounds (at most
  // rounds_done), as pred_valid held them then, bit for bit: a search need
  // not keep a copy of the best round's.
  void validation_predictions(int32_t rounds, std::vector<float>& out) const;

  // Frees what only further rounds need (the binned training rows, their
  // predictions and the per-round buffers); the trees, the validation data
  // and the loss history stay. No round may run afterwards.
  void release_training();

  // Gives every leaf of `tree` that holds sampled rows its K leaf values.
  void fit_leaves(Tree& tree);
  // The same, with the leaf of every training row already known.
  void fit_leaves(Tree& tree, const std::vector<int32_t>& leaf_of_row);
  // Sets in_sample from inbag.
  void mark_sample();
  // fit_leaves once in_sample marks the round's sample.
  void fit_marked_leaves(Tree& tree, const std::vector<int32_t>& leaf_of_row);

  // One level's leaf value with case weights: the weighted quantile of the
  // scaled residuals of the s chosen rows (inbag_y, pred_k, chosen_weights).
  float weighted_leaf_value(int32_t s, const float* pred_k, float w, float target);

 private:
  // The per-row buffers and the starting quantiles, after the binning.
  void allocate_buffers();
  // The two halves of a round; grow_round and finish_round run them, naming
  // what ran out when an allocation fails.
  void grow_tree();
  void finish_tree();
  double round_bytes() const;
  // The ways fit_leaves works: every leaf with all of its rows (no draw,
  // leaves and levels on all threads), without or with case weights; or some
  // leaves with drawn rows.
  void fit_all_rows(Tree& tree, const std::vector<int32_t>& leaf_of_row,
                    const std::vector<int32_t>& counts);
  void fit_weighted_rows(Tree& tree, const std::vector<int32_t>& leaf_of_row,
                         const std::vector<int32_t>& counts);
  void fit_drawn_leaves(Tree& tree, const std::vector<int32_t>& leaf_of_row,
                        const std::vector<int32_t>& leaf_alloc);
};

// Mean pinball loss per level of `pred` (level-major, stride y.size()).
void pinball_loss(const std::vector<float>& y, const std::vector<float>& pred,
                  const std::vector<float>& targets, std::vector<float>& out,
                  int32_t n_threads = 1);

// The per-level sums of the losses that pinball_loss averages, each added
// over the rows in order in float.
void pinball_sums(const std::vector<float>& y, const std::vector<float>& pred,
                  const std::vector<float>& targets, std::vector<float>& out,
                  int32_t n_threads = 1);

// The same with case weights: sum of w * loss over sum of w per level, rows
// added in order in float, so unit weights give the unweighted loss.
void pinball_loss(const std::vector<float>& y, const std::vector<float>& pred,
                  const std::vector<float>& targets, std::vector<float>& out,
                  const std::vector<float>& weights, int32_t n_threads);
