// Feature contributions of a prediction: for each row, level and feature, the
// Shapley value of the feature in the game whose value for a set S of
// features is the model's expected output when the features of S take the
// row's values and the others are averaged over the training rows that
// reached each node (the trees' covers). The path-dependent tree algorithm
// gives them exactly, tree by tree, in time linear in the leaves and
// quadratic in the depth; a tree's K leaf values share one walk. For every
// row and level, the bias plus the row's contributions is the level's raw
// prediction (base value plus every tree's leaf), before any ordering.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "boost/Tree.h"

// The trees laid out for the walk: each node's routing rule (route_row's),
// its share of its parent's cover, and each leaf's K amounts in double.
struct Shap_Node {
  int32_t feature = -1;       // -1 for a leaf
  float threshold = 0.0f;
  int32_t left = 0;           // indices into Shap_Model::nodes
  int32_t right = 0;
  int32_t n_categories = 0;
  int32_t first_word = 0;     // its set's first word in Shap_Model::category_words
  bool is_categorical = false;
  bool na_left = true;
  double share = 1.0;         // cover / parent's cover; 1 at a root, 0 under an empty node
  int32_t first_value = -1;   // a leaf's K amounts start at values[first_value]
};

struct Shap_Model {
  int32_t n_targets = 0;
  int32_t n_features = 0;
  int32_t max_depth = 0;               // steps from a root to its deepest leaf
  std::vector<Shap_Node> nodes;
  std::vector<int32_t> roots;          // one per tree, in tree order
  std::vector<uint64_t> category_words;
  std::vector<double> values;          // per leaf, (leaf_weight * value) * rate as predicted
  // Per level, the expected output: the base value plus each tree's
  // cover-weighted mean leaf, in tree order.
  std::vector<double> bias;
  std::size_t work_per_row = 0;        // leaves times depth squared, summed over trees
};

// Whether each of the first `n_trees` trees carries a cover per node.
bool model_has_covers(const Trained_Model& model, int32_t n_trees);

// The first `n_trees` trees of `model` (all when n_trees exceeds them) laid
// out for contributions. Throws std::runtime_error when a tree has no covers
// or its children do not lead to leaves.
Shap_Model shap_model(const Trained_Model& model, int32_t n_trees);

// Contributions of rows begin .. end - 1 of the column-major `x` (n rows, at
// least n_features columns) into `out`, an n x (n_features + 1) x K array:
// row r, feature j, level k at r + n * (j + (n_features + 1) * k), the bias
// in column n_features. Rows are shared out over up to `n_threads` threads;
// each row's values are the same on any number of them.
void feature_contributions(const Shap_Model& shap, const double* x, int32_t n, int32_t begin,
                           int32_t end, double* out, int32_t n_threads = 1);

// Rows of contributions between two checks for an interrupt.
int32_t contribution_chunk_rows(const Shap_Model& shap, int32_t n_threads);
