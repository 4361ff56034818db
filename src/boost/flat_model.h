// The trees of a trained model laid out for walking a block of rows through
// one tree at a time: small nodes of one size, leaves that lead to
// themselves, and every leaf's contribution to each level formed once per
// prediction instead of once per block. The rule each node applies is
// route_row's (boost/split_rule.h), so both reach the same leaf.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "boost/Tree.h"
#include "boost/split_rule.h"
#include "data/r_runtime.h"

struct Flat_Node {
  int32_t feature = 0;       // a leaf reads column 0 and stays where it is
  float threshold = 0.0f;
  int32_t next[2] = {0, 0};  // [0] right, [1] left: indices into Flat_Model::nodes
  int32_t first_word = 0;    // its set's first word in category_words (0: a zero word)
  int32_t n_categories = 0;
  bool na_left = true;
  bool is_categorical = false;
};

struct Flat_Tree {
  int32_t root = 0;               // index of the root in Flat_Model::nodes
  int32_t depth = 0;              // steps that take every row to its leaf
  bool has_categorical = false;
};

// Trees first_tree .. first_tree + trees.size() - 1 of a model.
struct Flat_Model {
  int32_t n_targets = 0;
  int32_t first_tree = 0;
  std::vector<Flat_Node> nodes;
  std::vector<uint64_t> category_words;  // word 0 is zero, read by numeric nodes
  std::vector<Flat_Tree> trees;
  // Per node, its K contributions (node-major): (leaf_weight * value) * rate
  // for a leaf that carries exactly K values, else -0, whose addition leaves
  // every sum as it was (+0 and -0 included), so no node needs a test.
  std::vector<float> contribution;
};

// The model's trees from `first_tree` on, as many as fit in about
// `byte_budget` bytes (at least one), so that a long model of deep trees is
// walked in parts. Throws std::runtime_error for a tree whose children do
// not lead to leaves or whose categorical set is too short.
Flat_Model flatten_model(const Trained_Model& model, int32_t first_tree, std::size_t byte_budget);

// (Re)computes the contributions of `tree`, flattened with its root at
// `root`, from its current leaf values: a round flattens its tree to route
// rows before the leaves are fitted.
void set_tree_contributions(const Tree& tree, int32_t root, float learning_rate,
                            Flat_Model* flat);

// One step of a row with feature value `x` (the node's column) from `node`.
inline int32_t flat_step(const Flat_Node& node, const uint64_t* words, double x) {
  bool left;
  if (is_na_value(x)) {
    left = node.na_left;
  } else if (!node.is_categorical) {
    left = value_goes_left(x, node.threshold);
  } else {
    int32_t code;
    left = category_code(x, &code)
               ? code_goes_left(words + node.first_word, node.n_categories, node.na_left, code)
               : node.na_left;
  }
  return node.next[left ? 1 : 0];
}

// The same for a node of a tree without categorical splits.
inline int32_t flat_numeric_step(const Flat_Node& node, double x) {
  const bool left = is_na_value(x) ? node.na_left : value_goes_left(x, node.threshold);
  return node.next[left ? 1 : 0];
}

// Rows walked through a tree together by walk_rows: their feature values,
// leaves and sums stay in the first-level cache.
constexpr int32_t kWalkRows = 256;

// Sends `count` rows of the column-major `x` (n rows) through `tree`: row
// row_of(i) ends at leaf at[i]. All rows take one step before any takes the
// next, so the rows' walks do not wait on each other and the processor
// overlaps them; a row at its leaf stays there. Callers give at most
// kWalkRows rows at a time.
template <bool kCategorical, typename RowOf>
void walk_rows_of(const Flat_Model& flat, const Flat_Tree& tree, const double* x, int32_t n,
                  int32_t count, const RowOf& row_of, int32_t* at) {
  const Flat_Node* nodes = flat.nodes.data();
  const uint64_t* words = flat.category_words.data();
  const std::size_t stride = static_cast<std::size_t>(n);
  for (int32_t i = 0; i < count; ++i) at[i] = tree.root;
  for (int32_t step = 0; step < tree.depth; ++step) {
    for (int32_t i = 0; i < count; ++i) {
      const Flat_Node& node = nodes[at[i]];
      const double value = x[static_cast<std::size_t>(node.feature) * stride +
                             static_cast<std::size_t>(row_of(i))];
      at[i] = kCategorical ? flat_step(node, words, value) : flat_numeric_step(node, value);
    }
  }
}

// Rows begin .. end - 1, leaves at[begin .. end - 1].
inline void walk_rows(const Flat_Model& flat, const Flat_Tree& tree, const double* x, int32_t n,
                      int32_t begin, int32_t end, int32_t* at) {
  const auto row_of = [begin](int32_t i) { return begin + i; };
  if (tree.has_categorical) {
    walk_rows_of<true>(flat, tree, x, n, end - begin, row_of, at + begin);
  } else {
    walk_rows_of<false>(flat, tree, x, n, end - begin, row_of, at + begin);
  }
}

// Rows rows[0 .. count - 1], leaves at[0 .. count - 1].
inline void walk_listed_rows(const Flat_Model& flat, const Flat_Tree& tree, const double* x,
                             int32_t n, const int32_t* rows, int32_t count, int32_t* at) {
  const auto row_of = [rows](int32_t i) { return rows[i]; };
  if (tree.has_categorical) {
    walk_rows_of<true>(flat, tree, x, n, count, row_of, at);
  } else {
    walk_rows_of<false>(flat, tree, x, n, count, row_of, at);
  }
}
