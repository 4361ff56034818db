// Boosted trees: a flat vector of nodes with the root at index 0, the routing
// rule shared by training, validation and prediction, and the trained model.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// How a split sends a row left or right, and the layout of `category_bits`,
// are stated once in boost/split_rule.h.
struct TreeNode {
  int32_t left = -1;
  int32_t right = -1;
  int32_t feature = -1;                  // -1 for a leaf
  float threshold = 0.0f;                // numeric split: value <= threshold goes left
  bool is_categorical = false;
  int32_t n_categories = 0;              // highest level code covered by category_bits
  std::vector<uint64_t> category_bits;   // bit c set: level code c goes left
  bool na_left = true;                   // direction of missing / uncovered values
  float leaf_weight = 0.0f;              // mean working value of the node's rows
  std::vector<float> leaf_values;        // K values for a leaf that got sampled rows

  bool is_leaf() const { return feature < 0 || left < 0 || right < 0; }
};

struct Tree {
  std::vector<TreeNode> nodes;
  // Per node, the training weight that reached it (the round's sampled rows,
  // each by its case weight, 1 without weights; an inner node holds the sum
  // of its children): the reference distribution of feature contributions
  // (boost/tree_shap.h). Empty for a model saved before it was kept.
  std::vector<double> cover;
};

struct Trained_Model {
  int32_t n_targets = 0;
  int32_t n_features = 0;
  std::vector<std::shared_ptr<Tree>> trees;
  float learning_rate = 0.0f;
  int32_t n_trees = 0;
  std::vector<float> base_values;
};

// Index of the leaf that row `row` of the column-major matrix `data` (with
// `nrow` rows) reaches in `tree`.
int32_t route_row(const Tree& tree, const double* data, int32_t nrow, int32_t row);

// The same for row `row` of a data matrix, wherever it reads its values.
struct RMatrix;
int32_t route_matrix_row(const Tree& tree, const RMatrix& X, int32_t row);

// The amount a leaf adds to level k of every row that reaches it, or 0 when
// the leaf carries no vector of exactly K values.
inline bool leaf_contributes(const TreeNode& leaf, int32_t n_targets) {
  return static_cast<int32_t>(leaf.leaf_values.size()) == n_targets;
}
inline float leaf_contribution(float leaf_weight, float leaf_value, float learning_rate) {
  return (leaf_weight * leaf_value) * learning_rate;
}
