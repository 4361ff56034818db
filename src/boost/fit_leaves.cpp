#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <utility>

#include "boost/Boosting_Model.h"
#include "boost/leaf_allocation.h"
#include "data/r_runtime.h"

void Boosting_Model::fit_leaves(Tree& tree) {
  std::vector<int32_t> leaf_of_row(static_cast<std::size_t>(n_train), 0);
  for (int32_t r : inbag) leaf_of_row[r] = route_row(tree, train->data, train->nrow, r);
  fit_leaves(tree, leaf_of_row);
}

void Boosting_Model::fit_leaves(Tree& tree, const std::vector<int32_t>& leaf_of_row) {
  const int32_t K = params->n_targets;
  const int32_t m = static_cast<int32_t>(inbag.size());
  const std::size_t n = static_cast<std::size_t>(n_train);
  const std::size_t stride = static_cast<std::size_t>(m);
  if (inbag_y.size() < stride) inbag_y.resize(stride);
  if (inbag_pred.size() < K * stride) inbag_pred.resize(K * stride);

  std::vector<TreeNode>& nodes = tree.nodes;
  for (TreeNode& node : nodes) node.leaf_values.clear();

  // Sample positions of the rows that end in each leaf, in sample order.
  std::vector<std::vector<int32_t>> node_rows(nodes.size());
  for (int32_t j = 0; j < m; ++j) node_rows[leaf_of_row[inbag[j]]].push_back(j);

  const int32_t budget = params->leaf_budget > 0 ? std::min(params->leaf_budget, m) : m;
  const std::vector<int32_t> leaf_alloc = leaf_allocation(node_rows, budget, m);

  for (std::size_t j = 0; j < nodes.size(); ++j) {
    TreeNode& node = nodes[j];
    const std::vector<int32_t>& rows = node_rows[j];
    const int32_t c = static_cast<int32_t>(rows.size());
    if (!node.is_leaf() || c == 0) continue;
    node.leaf_values.assign(K, 0.0f);
    const float w = node.leaf_weight;
    if (w == 0.0f || leaf_alloc[j] <= 0) continue;

    // Choose s of the leaf's c rows without replacement (a partial shuffle).
    const int32_t s = leaf_alloc[j];
    sample_index.resize(c);
    for (int32_t i = 0; i < c; ++i) sample_index[i] = i;
    if (c > s) {
      for (int32_t t = 0; t < s; ++t) {
        double u = unif_rand();
        double d = std::floor(static_cast<double>(static_cast<float>(c - t)) * u);
        int32_t pick = static_cast<int32_t>(d) + t;
        pick = std::min(std::max(pick, t), c - 1);
        std::swap(sample_index[t], sample_index[pick]);
      }
    }

    // Responses and current predictions by sample position, gathered only
    // for the rows chosen: the budget, not the sample, bounds this work.
    for (int32_t i = 0; i < s; ++i) {
      const int32_t p = rows[sample_index[i]];
      const std::size_t r = static_cast<std::size_t>(inbag[p]);
      inbag_y[p] = y_train[r];
      for (int32_t k = 0; k < K; ++k) inbag_pred[k * stride + p] = pred_train[k * n + r];
    }

    // A negative weight reverses the order of the scaled residuals, so the
    // level is mirrored to pick the same side of the distribution.
    residuals.resize(s);
    for (int32_t k = 0; k < K; ++k) {
      const float* pred_k = inbag_pred.data() + k * stride;
      if (!train->weights.empty()) {
        node.leaf_values[k] = weighted_leaf_value(rows.data(), sample_index.data(), s, pred_k, w,
                                                  targets[k]);
        continue;
      }
      int32_t l = 0;
      for (int32_t i = 0; i < s; ++i) {
        const int32_t p = rows[sample_index[i]];
        float v = (inbag_y[p] - pred_k[p]) / w;
        if (std::fabs(static_cast<double>(v)) <= DBL_MAX) residuals[l++] = v;
      }
      if (l == 0) continue;  // stays 0
      const float t = w > 0.0f ? targets[k] : 1.0f - targets[k];
      auto first = residuals.begin();
      auto last = residuals.begin() + l;
      float value;
      if (t <= 0.0f) {
        value = *std::min_element(first, last);
      } else if (t >= 1.0f) {
        value = *std::max_element(first, last);
      } else {
        // The product is a float (t * l, as the level is); only the ceiling
        // is taken in double. With K = 9 and l = 10, 0.1f * 10 rounds to 1.
        const float scaled = t * static_cast<float>(l);
        int32_t rank = static_cast<int32_t>(std::ceil(static_cast<double>(scaled))) - 1;
        rank = std::min(std::max(rank, 0), l - 1);
        std::nth_element(first, first + rank, last);
        value = first[rank];
      }
      node.leaf_values[k] = value;
    }
  }
}
