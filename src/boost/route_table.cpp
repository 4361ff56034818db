/*
 * Flattens a tree into equal-sized records and one shared word array, keeping the node indices so
 * that a leaf found in either form has the same number.
 */
#include "boost/route_table.h"

void build_route_table(const Tree& tree, Route_Table* table) {
  const std::size_t n_nodes = tree.nodes.size();
  table->nodes.assign(n_nodes, Route_Node{});
  table->bits.clear();
  for (std::size_t j = 0; j < n_nodes; ++j) {
    const TreeNode& node = tree.nodes[j];
    if (node.is_leaf()) continue;
    Route_Node& r = table->nodes[j];
    r.feature = node.feature;
    r.threshold = node.threshold;
    r.child[0] = node.right;
    r.child[1] = node.left;
    r.na_left = node.na_left;
    if (node.is_categorical) {
      // Every code 0 .. n_categories has a bit, as category_words promises.
      r.n_categories = node.n_categories;
      r.bits_at = static_cast<int32_t>(table->bits.size());
      table->bits.insert(table->bits.end(), node.category_bits.begin(), node.category_bits.end());
      // Pads a shorter stored set with zeros: 64 categories take 64 / 64 + 1 = 2 words, so code 64
      // never reads the next node's set.
      table->bits.resize(static_cast<std::size_t>(r.bits_at) + category_words(node.n_categories), 0);
    }
  }
}
