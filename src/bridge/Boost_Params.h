// The settings of one fit: the eight in argument order of C_pgb_params,
// then the leaf row budget, which C_pgb_params sets equal to max_bins and
// C_pgb_params_leaf_budget changes in a copy, then the fitted levels, which
// C_pgb_params leaves empty and C_pgb_params_levels sets in a copy, then the
// smoothing of categorical splits, which C_pgb_params sets to 0 (the raw level
// means) and C_pgb_params_category_smoothing changes in a copy, then the
// relative tolerance of early stopping, which C_pgb_params sets to 0 (stop by
// patience alone) and C_pgb_params_tolerance changes in a copy, then the
// monotone constraints (none unless C_pgb_params_monotone sets them in a
// copy), the share of the features each tree may split on (all unless
// C_pgb_params_feature_fraction changes it in a copy) and whether a fit
// stopped on validation rows keeps the trees of every round it ran (only
// those up to the best round unless C_pgb_params_keep_rounds asks in a copy),
// and whether node histograms hold exact sums (float sums unless
// C_pgb_params_exact_sums asks in a copy).
#pragma once

#include <cstdint>
#include <vector>

struct Boost_Params {
  int32_t n_targets;        // K: levels k / (K + 1), k = 1 .. K, unless `levels` holds K
  int32_t n_rounds;         // most boosting rounds (trees)
  int32_t patience;         // early stopping on validation loss
  int32_t max_depth;        // root at depth 0; nodes at this depth are leaves
  int32_t min_node_size;    // fewest rows a child of a split may get
  float learning_rate;      // shrinkage of every leaf contribution
  float sample_fraction;    // share of training rows each tree is grown on
  int32_t max_bins;         // bins per numeric feature
  int32_t leaf_budget;      // sampled rows per tree for the leaf quantiles; <= 0: all
  std::vector<float> levels;  // K increasing levels in (0, 1); empty: k / (K + 1)
  float category_smoothing; // shrinkage of level means in categorical splits; 0: none
  float tolerance = 0.0f;   // stop when `patience` rounds gained less than this share; 0: off
  // Per feature: 1 predictions may only rise with it, -1 only fall, 0 free;
  // empty: no constraint (boost/monotone_leaves.h).
  std::vector<int8_t> monotone;
  float feature_fraction = 1.0f;  // share of the features a tree may split on; 1: all
  // Keep the trees grown after the best round too (the loss history still
  // ends at the best round).
  bool keep_rounds = false;
  // Node histograms of exact sums (grow/NodeHist.h), for fits without case
  // weights: the same trees however the rows are spread over processes.
  bool exact_sums = false;
};
