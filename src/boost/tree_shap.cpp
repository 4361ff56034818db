#include "boost/tree_shap.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "boost/split_rule.h"
#include "data/parallel.h"
#include "data/r_runtime.h"

// The walk follows the path-dependent tree algorithm of Lundberg, Erion and
// Lee (2018): going down, it keeps for the distinct features split on above
// the node the fraction of training weight that follows the row's way when
// the feature is unknown (`zero`) or known (`one`, 0 or 1), and the weight
// each count of known features has among the orderings (`weight`). At a
// leaf, removing one feature from that record gives its Shapley weight.

namespace {

struct Path_Element {
  int32_t feature;
  double zero;
  double one;
  double weight;
};

// The ratios the recursion multiplies by, for a record of d + 1 elements
// (d up to the deepest tree's depth plus one): they replace a division per
// step by a product.
struct Path_Ratios {
  int32_t size = 0;
  std::vector<double> rise;    // (i + 1) / (d + 1)
  std::vector<double> fall;    // (d - i) / (d + 1)
  std::vector<double> unrise;  // (d + 1) / (i + 1)
  std::vector<double> unfall;  // (d + 1) / (d - i), for i < d

  explicit Path_Ratios(int32_t max_depth) : size(max_depth + 2) {
    const std::size_t cells = static_cast<std::size_t>(size) * size;
    rise.assign(cells, 0.0);
    fall.assign(cells, 0.0);
    unrise.assign(cells, 0.0);
    unfall.assign(cells, 0.0);
    for (int32_t d = 0; d < size; ++d) {
      for (int32_t i = 0; i <= d; ++i) {
        const std::size_t at = static_cast<std::size_t>(d) * size + i;
        rise[at] = static_cast<double>(i + 1) / (d + 1);
        fall[at] = static_cast<double>(d - i) / (d + 1);
        unrise[at] = static_cast<double>(d + 1) / (i + 1);
        if (i < d) unfall[at] = static_cast<double>(d + 1) / (d - i);
      }
    }
  }
  const double* row(const std::vector<double>& table, int32_t d) const {
    return table.data() + static_cast<std::size_t>(d) * size;
  }
};

// Appends (feature, zero, one) to the record path[0 .. d - 1].
void extend_path(const Path_Ratios& ratios, Path_Element* path, int32_t d, double zero,
                 double one, int32_t feature) {
  path[d].feature = feature;
  path[d].zero = zero;
  path[d].one = one;
  path[d].weight = d == 0 ? 1.0 : 0.0;
  const double* rise = ratios.row(ratios.rise, d);
  const double* fall = ratios.row(ratios.fall, d);
  for (int32_t i = d - 1; i >= 0; --i) {
    path[i + 1].weight += one * path[i].weight * rise[i];
    path[i].weight = zero * path[i].weight * fall[i];
  }
}

// Takes element `index` out of the record path[0 .. d], undoing its extension.
void unwind_path(const Path_Ratios& ratios, Path_Element* path, int32_t d, int32_t index) {
  const double one = path[index].one;
  const double zero = path[index].zero;
  const double* fall = ratios.row(ratios.fall, d);
  const double* unrise = ratios.row(ratios.unrise, d);
  const double* unfall = ratios.row(ratios.unfall, d);
  double next = path[d].weight;
  if (one != 0.0) {
    const double inv_one = 1.0 / one;
    for (int32_t i = d - 1; i >= 0; --i) {
      const double kept = path[i].weight;
      path[i].weight = next * unrise[i] * inv_one;
      next = kept - path[i].weight * zero * fall[i];
    }
  } else {
    const double inv_zero = 1.0 / zero;
    for (int32_t i = d - 1; i >= 0; --i) path[i].weight = path[i].weight * inv_zero * unfall[i];
  }
  for (int32_t i = index; i < d; ++i) {
    path[i].feature = path[i + 1].feature;
    path[i].zero = path[i + 1].zero;
    path[i].one = path[i + 1].one;
  }
}

// The total weight of the record path[0 .. d] with element `index` taken out,
// without changing the record.
double unwound_sum(const Path_Ratios& ratios, const Path_Element* path, int32_t d,
                   int32_t index) {
  const double one = path[index].one;
  const double zero = path[index].zero;
  const double* fall = ratios.row(ratios.fall, d);
  const double* unrise = ratios.row(ratios.unrise, d);
  const double* unfall = ratios.row(ratios.unfall, d);
  double total = 0.0;
  if (one != 0.0) {
    const double inv_one = 1.0 / one;
    double next = path[d].weight;
    for (int32_t i = d - 1; i >= 0; --i) {
      const double part = next * unrise[i] * inv_one;
      total += part;
      next = path[i].weight - part * zero * fall[i];
    }
  } else {
    const double inv_zero = 1.0 / zero;
    for (int32_t i = d - 1; i >= 0; --i) total += path[i].weight * inv_zero * unfall[i];
  }
  return total;
}

// route_row's rule on a laid-out node.
inline bool goes_left(const Shap_Node& node, const uint64_t* words, double x) {
  if (is_na_value(x)) return node.na_left;
  if (!node.is_categorical) return value_goes_left(x, node.threshold);
  int32_t code;
  if (!category_code(x, &code)) return node.na_left;
  return code_goes_left(words + node.first_word, node.n_categories, node.na_left, code);
}

// One row's walk through the trees: its features, the scratch record (room
// for every depth's copy) and its contributions, feature-major (K per feature).
struct Row_Walk {
  const Shap_Model& shap;
  const Path_Ratios& ratios;
  const double* x;        // the row's value of column f at x[f * stride]
  std::size_t stride;
  double* phi;

  void visit(int32_t index, Path_Element* parent_path, int32_t d, double zero, double one,
             int32_t feature) const {
    // A way no training weight takes and the row does not take adds nothing
    // to any contribution (every weight through it is 0), and would divide
    // 0 by 0 when taken out of the record.
    if (zero == 0.0 && one == 0.0) return;
    Path_Element* path = parent_path + d + 1;
    std::copy(parent_path, parent_path + d + 1, path);
    extend_path(ratios, path, d, zero, one, feature);
    const Shap_Node& node = shap.nodes[index];
    const int32_t K = shap.n_targets;
    if (node.feature < 0) {
      const double* value = shap.values.data() + node.first_value;
      for (int32_t i = 1; i <= d; ++i) {
        const double w = unwound_sum(ratios, path, d, i) * (path[i].one - path[i].zero);
        double* to = phi + static_cast<std::size_t>(path[i].feature) * K;
        for (int32_t k = 0; k < K; ++k) to[k] += w * value[k];
      }
      return;
    }
    const bool left = goes_left(node, shap.category_words.data(),
                                x[static_cast<std::size_t>(node.feature) * stride]);
    const int32_t hot = left ? node.left : node.right;
    const int32_t cold = left ? node.right : node.left;
    double incoming_zero = 1.0;
    double incoming_one = 1.0;
    int32_t depth = d;
    for (int32_t i = 1; i <= depth; ++i) {
      if (path[i].feature != node.feature) continue;
      // A feature split on again: its earlier element is replaced by one
      // for both splits together.
      incoming_zero = path[i].zero;
      incoming_one = path[i].one;
      unwind_path(ratios, path, depth, i);
      --depth;
      break;
    }
    visit(hot, path, depth + 1, shap.nodes[hot].share * incoming_zero, incoming_one,
          node.feature);
    visit(cold, path, depth + 1, shap.nodes[cold].share * incoming_zero, 0.0, node.feature);
  }
};

// The share of node `parent`'s training weight that goes to its child
// `child`; none goes anywhere from an empty node.
double cover_share(const Tree& tree, int32_t child, int32_t parent) {
  const double c = tree.cover[parent];
  return c > 0.0 ? tree.cover[child] / c : 0.0;
}

// Rows per block of the parallel loop: a row costs a walk of every tree, so
// even a few rows are worth a thread.
constexpr int64_t kContributionBlock = 8;

}  // namespace

bool model_has_covers(const Trained_Model& model, int32_t n_trees) {
  const int32_t count = std::min<int32_t>(n_trees, model.n_trees);
  for (int32_t t = 0; t < count; ++t) {
    const Tree* tree = model.trees[t].get();
    if (tree == nullptr || tree->cover.size() != tree->nodes.size()) return false;
  }
  return true;
}

Shap_Model shap_model(const Trained_Model& model, int32_t n_trees) {
  const int32_t count = std::max(0, std::min<int32_t>(n_trees, model.n_trees));
  if (!model_has_covers(model, count)) {
    throw std::runtime_error("the model keeps no training weight per node, which contributions need");
  }
  Shap_Model shap;
  const int32_t K = model.n_targets;
  shap.n_targets = K;
  shap.n_features = model.n_features;
  shap.category_words.assign(1, 0);
  shap.bias.resize(static_cast<std::size_t>(K));
  for (int32_t k = 0; k < K; ++k) shap.bias[k] = static_cast<double>(model.base_values[k]);
  std::vector<double> reach;   // per node of a tree: product of shares from the root
  std::vector<int32_t> depth;
  std::vector<double> mean(static_cast<std::size_t>(K));
  for (int32_t t = 0; t < count; ++t) {
    const Tree& tree = *model.trees[t];
    const int32_t n_nodes = static_cast<int32_t>(tree.nodes.size());
    if (n_nodes == 0) throw std::runtime_error("veltrask: a tree without nodes");
    const int32_t root = static_cast<int32_t>(shap.nodes.size());
    shap.roots.push_back(root);
    reach.assign(static_cast<std::size_t>(n_nodes), 0.0);
    depth.assign(static_cast<std::size_t>(n_nodes), 0);
    reach[0] = 1.0;
    std::fill(mean.begin(), mean.end(), 0.0);
    std::size_t leaves = 0;
    int32_t deepest = 0;
    for (int32_t j = 0; j < n_nodes; ++j) {
      const TreeNode& node = tree.nodes[j];
      Shap_Node sn;
      if (node.is_leaf()) {
        sn.first_value = static_cast<int32_t>(shap.values.size());
        const bool adds = leaf_contributes(node, K);
        for (int32_t k = 0; k < K; ++k) {
          const float amount = adds ? leaf_contribution(node.leaf_weight, node.leaf_values[k],
                                                        model.learning_rate)
                                    : 0.0f;
          shap.values.push_back(static_cast<double>(amount));
          mean[k] += reach[j] * static_cast<double>(amount);
        }
        ++leaves;
        deepest = std::max(deepest, depth[j]);
      } else {
        // Children come after their parent, so every walk ends and a
        // node's reach is known before its children are laid out.
        if (!(node.left > j && node.left < n_nodes && node.right > j && node.right < n_nodes)) {
          throw std::runtime_error("veltrask: a tree whose children do not lead to leaves");
        }
        sn.feature = node.feature;
        sn.threshold = node.threshold;
        sn.left = root + node.left;
        sn.right = root + node.right;
        sn.na_left = node.na_left;
        if (node.is_categorical) {
          sn.is_categorical = true;
          if (node.n_categories >= 1) {
            if (node.category_bits.size() < category_words(node.n_categories)) {
              throw std::runtime_error("veltrask: a categorical split without a bit per level");
            }
            sn.n_categories = node.n_categories;
            sn.first_word = static_cast<int32_t>(shap.category_words.size());
            shap.category_words.insert(shap.category_words.end(), node.category_bits.begin(),
                                       node.category_bits.end());
          }
        }
        reach[node.left] = reach[j] * cover_share(tree, node.left, j);
        reach[node.right] = reach[j] * cover_share(tree, node.right, j);
        depth[node.left] = depth[j] + 1;
        depth[node.right] = depth[j] + 1;
      }
      shap.nodes.push_back(sn);
    }
    // A share belongs to the child, which is laid out after its parent.
    for (int32_t j = 0; j < n_nodes; ++j) {
      const TreeNode& node = tree.nodes[j];
      if (node.is_leaf()) continue;
      shap.nodes[root + node.left].share = cover_share(tree, node.left, j);
      shap.nodes[root + node.right].share = cover_share(tree, node.right, j);
    }
    shap.nodes[root].share = 1.0;
    for (int32_t k = 0; k < K; ++k) shap.bias[k] += mean[k];
    shap.max_depth = std::max(shap.max_depth, deepest);
    shap.work_per_row += leaves * static_cast<std::size_t>((deepest + 1) * (deepest + 1) + K);
  }
  return shap;
}

void feature_contributions(const Shap_Model& shap, const double* x, int32_t n, int32_t begin,
                           int32_t end, double* out, int32_t n_threads) {
  if (end <= begin) return;
  const int32_t K = shap.n_targets;
  const int32_t p = shap.n_features;
  const std::size_t width = static_cast<std::size_t>(p + 1);
  const std::size_t stride = static_cast<std::size_t>(n);
  const Path_Ratios ratios(shap.max_depth + 1);
  // Depths 0 .. max_depth + 1 each hold a copy of the record, one element
  // longer than the last.
  const std::size_t path_size =
      static_cast<std::size_t>(shap.max_depth + 2) * (shap.max_depth + 3) / 2;
  const int64_t rows = end - begin;
  const int32_t teams = threads_for(rows, 2 * kContributionBlock, n_threads);
  parallel_blocks(rows, kContributionBlock, teams, [&](int64_t from, int64_t to) {
    std::vector<Path_Element> path(path_size);
    std::vector<double> phi(width * static_cast<std::size_t>(K));
    for (int64_t i = from; i < to; ++i) {
      const std::size_t r = static_cast<std::size_t>(begin + i);
      std::fill(phi.begin(), phi.end(), 0.0);
      const Row_Walk walk{shap, ratios, x + r, stride, phi.data()};
      for (int32_t root : shap.roots) walk.visit(root, path.data(), 0, 1.0, 1.0, -1);
      for (int32_t k = 0; k < K; ++k) phi[static_cast<std::size_t>(p) * K + k] = shap.bias[k];
      for (std::size_t j = 0; j < width; ++j) {
        for (int32_t k = 0; k < K; ++k) {
          out[r + stride * (j + width * static_cast<std::size_t>(k))] = phi[j * K + k];
        }
      }
    }
  });
}

int32_t contribution_chunk_rows(const Shap_Model& shap, int32_t n_threads) {
  // About this much work per chunk: a fraction of a second.
  constexpr double kChunkWork = 1 << 26;
  const double per_row = static_cast<double>(shap.work_per_row) + 1.0;
  double rows = kChunkWork / per_row;
  const double least = 2.0 * kContributionBlock * (n_threads > 1 ? n_threads : 1);
  if (rows < least) rows = least;
  return rows > 1e9 ? 1000000000 : static_cast<int32_t>(rows);
}
