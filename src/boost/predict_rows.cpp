#include "boost/predict_rows.h"

#include <cstddef>

#include "data/parallel.h"

namespace {

// Rows are predicted in blocks small enough for a block's leaves and outputs
// to stay in cache while every tree is applied; threads take whole blocks.
constexpr int64_t kRowBlock = 1024;
// A tiny prediction stays on the calling thread.
constexpr int64_t kRowsPerThread = 2 * kRowBlock;

void predict_block(const Trained_Model& model, const double* x, int32_t n, int32_t begin,
                   int32_t end, double* out, int32_t* leaf_of, float* weight_of) {
  const int32_t K = model.n_targets;
  const std::size_t stride = static_cast<std::size_t>(n);
  for (int32_t k = 0; k < K; ++k) {
    double* column = out + k * stride;
    for (int32_t j = begin; j < end; ++j) column[j] = static_cast<double>(model.base_values[k]);
  }
  for (int32_t j = begin; j < end; ++j) {
    leaf_of[j] = 0;
    weight_of[j] = 0.0f;
  }

  // Each tree routes every row of the block once; its leaf values are then
  // added column by column.
  const float rate = model.learning_rate;
  for (int32_t t = 0; t < model.n_trees; ++t) {
    const Tree& tree = *model.trees[t];
    for (int32_t j = begin; j < end; ++j) {
      leaf_of[j] = route_row(tree, x, n, j);
      weight_of[j] = tree.nodes[leaf_of[j]].leaf_weight;
    }
    for (int32_t k = 0; k < K; ++k) {
      double* column = out + k * stride;
      for (int32_t j = begin; j < end; ++j) {
        const TreeNode& leaf = tree.nodes[leaf_of[j]];
        if (!leaf_contributes(leaf, K)) continue;
        column[j] += static_cast<double>(leaf_contribution(weight_of[j], leaf.leaf_values[k], rate));
      }
    }
  }
}

}  // namespace

void predict_rows(const Trained_Model& model, const double* x, int32_t n, double* out,
                  int32_t* leaf_of, float* weight_of, int32_t n_threads) {
  const int32_t teams = threads_for(n, kRowsPerThread, n_threads);
  parallel_blocks(n, kRowBlock, teams, [&](int64_t begin, int64_t end) {
    predict_block(model, x, n, static_cast<int32_t>(begin), static_cast<int32_t>(end), out,
                  leaf_of, weight_of);
  });
}
