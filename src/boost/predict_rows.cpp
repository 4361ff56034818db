#include "boost/predict_rows.h"

#include <cstddef>

void predict_rows(const Trained_Model& model, const double* x, int32_t n, double* out,
                  int32_t* leaf_of, float* weight_of) {
  const int32_t K = model.n_targets;
  const std::size_t stride = static_cast<std::size_t>(n);
  for (int32_t k = 0; k < K; ++k) {
    double* column = out + k * stride;
    for (int32_t j = 0; j < n; ++j) column[j] = static_cast<double>(model.base_values[k]);
  }
  for (int32_t j = 0; j < n; ++j) {
    leaf_of[j] = 0;
    weight_of[j] = 0.0f;
  }

  // Each tree routes every row once; its leaf values are then added column
  // by column, so the output is written sequentially.
  const float rate = model.learning_rate;
  for (int32_t t = 0; t < model.n_trees; ++t) {
    const Tree& tree = *model.trees[t];
    for (int32_t j = 0; j < n; ++j) {
      leaf_of[j] = route_row(tree, x, n, j);
      weight_of[j] = tree.nodes[leaf_of[j]].leaf_weight;
    }
    for (int32_t k = 0; k < K; ++k) {
      double* column = out + k * stride;
      for (int32_t j = 0; j < n; ++j) {
        const TreeNode& leaf = tree.nodes[leaf_of[j]];
        if (!leaf_contributes(leaf, K)) continue;
        column[j] += static_cast<double>(leaf_contribution(weight_of[j], leaf.leaf_values[k], rate));
      }
    }
  }
}
