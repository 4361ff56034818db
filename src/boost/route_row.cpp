#include <cmath>

#include "boost/Tree.h"
#include "data/r_runtime.h"

namespace {

bool goes_left_categorical(const TreeNode& node, double x) {
  double t = std::trunc(x);
  if (!(t >= -2147483648.0 && t <= 2147483647.0)) return node.na_left;  // inf, NaN
  int32_t code = static_cast<int32_t>(t);
  if (code <= 0 || code > node.n_categories) return node.na_left;
  return (node.category_bits[code / 64] >> (code % 64)) & 1u;
}

}  // namespace

int32_t route_row(const Tree& tree, const double* data, int32_t nrow, int32_t row) {
  const TreeNode* nodes = tree.nodes.data();
  int32_t index = 0;
  for (;;) {
    const TreeNode& node = nodes[index];
    if (node.is_leaf()) return index;
    double x = data[node.feature * nrow + row];
    bool left;
    if (is_na_value(x)) {
      left = node.na_left;
    } else if (!node.is_categorical) {
      left = node.threshold >= static_cast<float>(x);  // a NaN goes right
    } else {
      left = goes_left_categorical(node, x);
    }
    index = left ? node.left : node.right;
  }
}
