#include "boost/round_losses.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "boost/flat_model.h"
#include "boost/predict_rows.h"
#include "data/matrix_values.h"
#include "data/parallel.h"

namespace {

// Rows whose losses are summed together before the blocks are added up.
constexpr int64_t kLossBlock = 1024;

// The block of rows b .. e - 1 through the trees of `flat`: their sums
// (row-major, K per row, carried from part to part) take every tree's
// contribution in turn, and after each tree the rows' losses are added to
// `partial` (T x G, round-major within a group) at that tree's round. Rows
// of a view are read into `block` a walk's rows at a time.
void add_block(const Flat_Model& flat, const Round_Rows& rows, int32_t b, int32_t e,
               int32_t n_trees, double* sums, double* partial, std::vector<int32_t>& at,
               std::vector<double>& block) {
  const int32_t K = flat.n_targets;
  const float* c = flat.contribution.data();
  at.resize(static_cast<std::size_t>(kWalkRows));
  if (rows.x == nullptr) block.resize(static_cast<std::size_t>(kWalkRows) * rows.view->ncol);
  for (int32_t w = b; w < e; w += kWalkRows) {
    const int32_t stop = std::min(e, w + kWalkRows);
    const double* x = rows.x;
    int32_t x_rows = rows.n;
    int32_t first = w;
    if (x == nullptr) {
      matrix_block(*rows.view, w, stop - w, block.data());
      x = block.data();
      x_rows = stop - w;
      first = 0;
    }
    const auto row_of = [first](int32_t i) { return first + i; };
    for (std::size_t t = 0; t < flat.trees.size(); ++t) {
      const Flat_Tree& tree = flat.trees[t];
      if (tree.has_categorical) {
        walk_rows_of<true>(flat, tree, x, x_rows, stop - w, row_of, at.data());
      } else {
        walk_rows_of<false>(flat, tree, x, x_rows, stop - w, row_of, at.data());
      }
      const int32_t round = flat.first_tree + static_cast<int32_t>(t);
      for (int32_t i = w; i < stop; ++i) {
        const float* from = c + static_cast<std::size_t>(at[i - w]) * K;
        double* s = sums + static_cast<std::size_t>(i - b) * K;
        double loss = 0.0;
        for (int32_t k = 0; k < K; ++k) {
          s[k] += static_cast<double>(from[k]);
          const double d = rows.y[i] - s[k];
          loss += d * (d < 0.0 ? rows.levels[k] - 1.0 : rows.levels[k]);
        }
        const double weight = rows.weights != nullptr ? rows.weights[i] : 1.0;
        partial[static_cast<std::size_t>(rows.group[i]) * n_trees + round] += weight * loss;
      }
    }
  }
}

}  // namespace

void round_losses(const Trained_Model& model, const Round_Rows& rows, double* out,
                  int32_t n_threads) {
  const int32_t T = model.n_trees;
  const int32_t K = model.n_targets;
  const int32_t G = rows.n_groups;
  const int64_t n = rows.n;
  const int64_t blocks = (n + kLossBlock - 1) / kLossBlock;
  const std::size_t cells = static_cast<std::size_t>(T) * static_cast<std::size_t>(G);
  std::vector<double> partial(static_cast<std::size_t>(blocks) * cells, 0.0);
  std::vector<double> sums(static_cast<std::size_t>(n) * K);
  for (int64_t i = 0; i < n; ++i) {
    for (int32_t k = 0; k < K; ++k) sums[i * K + k] = static_cast<double>(model.base_values[k]);
  }
  const int32_t teams = threads_for(n, 2 * kLossBlock, n_threads);
  int32_t first = 0;
  while (first < T) {
    const Flat_Model flat = flatten_model(model, first, kPredictPartBytes);
    parallel_for(blocks, teams, [&](int64_t block) {
      const int32_t b = static_cast<int32_t>(block * kLossBlock);
      const int32_t e = static_cast<int32_t>(std::min(n, (block + 1) * kLossBlock));
      std::vector<int32_t> at;
      std::vector<double> values;
      add_block(flat, rows, b, e, T, sums.data() + static_cast<std::size_t>(b) * K,
                partial.data() + static_cast<std::size_t>(block) * cells, at, values);
    });
    first += static_cast<int32_t>(flat.trees.size());
  }
  std::fill(out, out + cells, 0.0);
  for (int64_t block = 0; block < blocks; ++block) {
    const double* p = partial.data() + static_cast<std::size_t>(block) * cells;
    for (std::size_t j = 0; j < cells; ++j) out[j] += p[j];
  }
}
