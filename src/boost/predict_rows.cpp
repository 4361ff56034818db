#include "boost/predict_rows.h"

#include <cstddef>
#include <vector>

#include "data/parallel.h"

namespace {

// Rows are predicted in blocks small enough for a block's leaves and outputs
// to stay in cache while every tree is applied; threads take whole blocks.
constexpr int64_t kRowBlock = 1024;
// A tiny prediction stays on the calling thread.
constexpr int64_t kRowsPerThread = 2 * kRowBlock;

// Each tree's leaf contributions, leaf by level (contribution[leaf * K + k]),
// and whether a leaf adds anything: made once per tree and block, so that the
// per-row loops read one table instead of every leaf's vectors.
void tree_contributions(const Tree& tree, int32_t K, float rate, std::vector<float>& contribution,
                        std::vector<char>& adds) {
  const std::size_t n_nodes = tree.nodes.size();
  const std::size_t levels = static_cast<std::size_t>(K);
  contribution.assign(n_nodes * levels, 0.0f);
  adds.assign(n_nodes, 0);
  for (std::size_t i = 0; i < n_nodes; ++i) {
    const TreeNode& node = tree.nodes[i];
    if (!node.is_leaf() || !leaf_contributes(node, K)) continue;
    adds[i] = 1;
    for (std::size_t k = 0; k < levels; ++k) {
      contribution[i * levels + k] = leaf_contribution(node.leaf_weight, node.leaf_values[k], rate);
    }
  }
}

void predict_block(const Trained_Model& model, const double* x, int32_t n, int32_t begin,
                   int32_t end, double* out, int32_t* leaf_of, const Row_Finish* finish) {
  const int32_t K = model.n_targets;
  const std::size_t stride = static_cast<std::size_t>(n);
  for (int32_t k = 0; k < K; ++k) {
    double* column = out + k * stride;
    for (int32_t j = begin; j < end; ++j) column[j] = static_cast<double>(model.base_values[k]);
  }

  // Each tree routes every row of the block once; its leaf values are then
  // added column by column.
  const float rate = model.learning_rate;
  std::vector<float> contribution;
  std::vector<char> adds;
  for (int32_t t = 0; t < model.n_trees; ++t) {
    const Tree& tree = *model.trees[t];
    for (int32_t j = begin; j < end; ++j) leaf_of[j] = route_row(tree, x, n, j);
    tree_contributions(tree, K, rate, contribution, adds);
    const float* c = contribution.data();
    const char* add = adds.data();
    for (int32_t k = 0; k < K; ++k) {
      double* column = out + k * stride;
      for (int32_t j = begin; j < end; ++j) {
        const int32_t leaf = leaf_of[j];
        if (!add[leaf]) continue;
        column[j] += static_cast<double>(c[static_cast<std::size_t>(leaf) * K + k]);
      }
    }
  }
  if (finish != nullptr) {
    std::vector<double> means(static_cast<std::size_t>(K));
    std::vector<int32_t> counts(static_cast<std::size_t>(K));
    finish_rows(*finish, out, n, K, begin, end, means.data(), counts.data());
  }
}

}  // namespace

void predict_row_range(const Trained_Model& model, const double* x, int32_t n, int32_t begin,
                       int32_t end, double* out, int32_t* leaf_of, int32_t n_threads,
                       const Row_Finish* finish) {
  if (end <= begin) return;
  const int32_t teams = threads_for(end - begin, kRowsPerThread, n_threads);
  parallel_blocks(end - begin, kRowBlock, teams, [&](int64_t from, int64_t to) {
    predict_block(model, x, n, begin + static_cast<int32_t>(from), begin + static_cast<int32_t>(to),
                  out, leaf_of, finish);
  });
}

void predict_rows(const Trained_Model& model, const double* x, int32_t n, double* out,
                  int32_t* leaf_of, int32_t n_threads) {
  predict_row_range(model, x, n, 0, n, out, leaf_of, n_threads);
}

int32_t prediction_chunk_rows(const Trained_Model& model, int32_t n_threads) {
  // About this many node visits and additions per chunk: some tens of
  // milliseconds, so an interrupt is answered at once.
  constexpr int64_t kChunkWork = int64_t{1} << 25;
  const int64_t per_row = static_cast<int64_t>(model.n_trees) * (8 + model.n_targets) + 1;
  int64_t rows = kChunkWork / per_row;
  const int64_t least = kRowsPerThread * (n_threads > 1 ? n_threads : 1);
  if (rows < least) rows = least;
  rows = (rows + kRowBlock - 1) / kRowBlock * kRowBlock;
  return rows > 0x40000000 ? 0x40000000 : static_cast<int32_t>(rows);
}
