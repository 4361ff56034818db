/*
 * Walks one row from the root to a leaf and returns that leaf's node index, with one child rule
 * shared by plain column-major arrays and RMatrix input.
 */
#include "boost/Tree.h"
#include "boost/split_rule.h"
#include "data/matrix_values.h"
#include "data/r_runtime.h"

namespace {

// The child of inner node `node` that a row with value x goes to.
inline int32_t child_for(const TreeNode& node, double x) {
  bool left;
  int32_t code;
  if (is_na_value(x)) {
    left = node.na_left;
  } else if (!node.is_categorical) {
    // A NaN that is not NA fails this comparison and goes right, whatever na_left says.
    left = value_goes_left(x, node.threshold);
  } else if (category_code(x, &code)) {
    left = code_goes_left(node.category_bits, node.n_categories, node.na_left, code);
  } else {
    left = node.na_left;
  }
  return left ? node.left : node.right;
}

}  // namespace

int32_t route_row(const Tree& tree, const double* data, int32_t nrow, int32_t row) {
  const TreeNode* nodes = tree.nodes.data();
  int32_t index = 0;
  for (;;) {
    const TreeNode& node = nodes[index];
    if (node.is_leaf()) return index;
    // Widened before multiplying: feature 3000 with 1000000 rows starts at 3000000000, past
    // int32_t.
    const double x = data[static_cast<std::size_t>(node.feature) * static_cast<std::size_t>(nrow) +
                          static_cast<std::size_t>(row)];
    index = child_for(node, x);
  }
}

int32_t route_matrix_row(const Tree& tree, const RMatrix& X, int32_t row) {
  const TreeNode* nodes = tree.nodes.data();
  int32_t index = 0;
  // Only a leaf ends the loop, so the tree needs a root and child links that reach leaves.
  for (;;) {
    const TreeNode& node = nodes[index];
    if (node.is_leaf()) return index;
    index = child_for(node, matrix_value(X, node.feature, row));
  }
}
