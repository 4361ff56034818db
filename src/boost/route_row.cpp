/*
 * Walks one raw row down from the root, node 0, and returns the index of the leaf it ends in.
 */
#include "boost/Tree.h"
#include "boost/split_rule.h"
#include "data/r_runtime.h"

int32_t route_row(const Tree& tree, const double* data, int32_t nrow, int32_t row) {
  const TreeNode* nodes = tree.nodes.data();
  int32_t index = 0;
  for (;;) {
    const TreeNode& node = nodes[index];
    if (node.is_leaf()) return index;
    double x = data[node.feature * nrow + row];
    bool left;
    int32_t code;
    if (is_na_value(x)) {
      left = node.na_left;
    } else if (!node.is_categorical) {
      // NA was settled above; any other NaN fails this comparison and goes right, whatever
      // `na_left` says.
      left = value_goes_left(x, node.threshold);
    } else if (category_code(x, &code)) {
      left = code_goes_left(node.category_bits, node.n_categories, node.na_left, code);
    } else {
      left = node.na_left;
    }
    index = left ? node.left : node.right;
  }
}
