/*
 * Lays consecutive trees of a trained model end to end in shared arrays, so that node i of a tree
 * sits at root + i among the nodes and among the contributions. flatten_model first counts the
 * trees that fit the byte budget and sizes the arrays, then measures, fills and links one tree at
 * a time. Because the position depends only on the root, set_tree_contributions can later rewrite
 * a tree's values in place without touching its links.
 */
#include "boost/flat_model.h"

#include <cstddef>
#include <stdexcept>
#include <utility>

namespace {

// Steps from the root to the deepest leaf. Children must lie within the tree;
// a path longer than the tree has nodes means a cycle.
int32_t tree_depth(const Tree& tree) {
  const int32_t n_nodes = static_cast<int32_t>(tree.nodes.size());
  if (n_nodes == 0) throw std::runtime_error("veltrask: a tree without nodes");
  int32_t deepest = 0;
  std::vector<std::pair<int32_t, int32_t>> pending = {{0, 0}};
  while (!pending.empty()) {
    const auto [index, depth] = pending.back();
    pending.pop_back();
    // Tested before the node is read, so a bad child index never reaches the array. Without a
    // repeated node a path takes at most n_nodes - 1 steps, so a cycle stops here instead of
    // looping forever.
    if (index < 0 || index >= n_nodes || depth >= n_nodes) {
      throw std::runtime_error("veltrask: a tree whose children do not lead to leaves");
    }
    const TreeNode& node = tree.nodes[index];
    if (node.is_leaf()) {
      if (depth > deepest) deepest = depth;
      continue;
    }
    pending.emplace_back(node.left, depth + 1);
    pending.emplace_back(node.right, depth + 1);
  }
  return deepest;
}

}  // namespace

void set_tree_contributions(const Tree& tree, int32_t root, float learning_rate,
                            Flat_Model* flat) {
  const int32_t K = flat->n_targets;
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    const TreeNode& node = tree.nodes[i];
    // With root 5, i 2 and K 3 the node's values start at (5 + 2) * 3 = 21.
    float* c = flat->contribution.data() + (static_cast<std::size_t>(root) + i) * K;
    // Settled before leaf_values is indexed: a leaf not yet fitted may hold fewer than K values.
    const bool adds = node.is_leaf() && leaf_contributes(node, K);
    for (int32_t k = 0; k < K; ++k) {
      c[k] = adds ? leaf_contribution(node.leaf_weight, node.leaf_values[k], learning_rate)
                  : -0.0f;
    }
  }
}

Flat_Model flatten_model(const Trained_Model& model, int32_t first_tree,
                         std::size_t byte_budget) {
  Flat_Model flat;
  const int32_t K = model.n_targets;
  flat.n_targets = K;
  flat.first_tree = first_tree;
  const std::size_t node_bytes = sizeof(Flat_Node) + sizeof(float) * static_cast<std::size_t>(K);
  std::size_t total = 0;
  int32_t last = first_tree;
  while (last < model.n_trees) {
    const std::size_t more = model.trees[last]->nodes.size();
    // The first tree is taken whatever its size, so a caller going through the model in parts
    // always advances. At 36 bytes a node and a budget of 1000, trees of 20 and 10 nodes give 720,
    // then 1080, so the second waits for the next part.
    if (last > first_tree && (total + more) * node_bytes > byte_budget) break;
    total += more;
    ++last;
  }
  flat.nodes.resize(total);
  flat.contribution.resize(total * static_cast<std::size_t>(K));
  flat.trees.resize(static_cast<std::size_t>(last - first_tree));
  // Put in before any set, so real sets start at word 1 and first_word 0 is always readable.
  flat.category_words.assign(1, 0);

  int32_t root = 0;
  for (int32_t t = first_tree; t < last; ++t) {
    const Tree& tree = *model.trees[t];
    Flat_Tree& ft = flat.trees[t - first_tree];
    ft.root = root;
    ft.depth = tree_depth(tree);
    set_tree_contributions(tree, root, model.learning_rate, &flat);
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
      const TreeNode& node = tree.nodes[i];
      const int32_t index = root + static_cast<int32_t>(i);
      Flat_Node& fn = flat.nodes[index];
      if (node.is_leaf()) {
        // Extra steps leave a row here, which lets rows with shorter paths share the tree's fixed
        // step count.
        fn.next[0] = fn.next[1] = index;
        continue;
      }
      fn.feature = node.feature;
      fn.threshold = node.threshold;
      // Children are numbered within their own tree, hence the added root; right comes first
      // because a step indexes next with 1 for left.
      fn.next[0] = root + node.right;
      fn.next[1] = root + node.left;
      fn.na_left = node.na_left;
      if (node.is_categorical) {
        // Codes 1 .. n_categories read their bit; any other code never does.
        if (node.n_categories >= 1 &&
            node.category_bits.size() < category_words(node.n_categories)) {
          throw std::runtime_error("veltrask: a categorical split without a bit per level");
        }
        fn.is_categorical = true;
        ft.has_categorical = true;
        if (node.n_categories >= 1) {
          fn.n_categories = node.n_categories;
          fn.first_word = static_cast<int32_t>(flat.category_words.size());
          flat.category_words.insert(flat.category_words.end(), node.category_bits.begin(),
                                     node.category_bits.end());
        }
      }
    }
    root += static_cast<int32_t>(tree.nodes.size());
  }
  return flat;
}
