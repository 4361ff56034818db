// A tree's splits in the compact form that routing many rows walks: one
// small record per node, the leaf test a single comparison and a categorical
// split's set in one shared array. It sends every row where route_row sends
// it (boost/split_rule.h states the rules); only the layout differs.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "boost/Tree.h"
#include "boost/split_rule.h"
#include "data/category_code.h"
#include "data/r_runtime.h"

struct Route_Node {
  int32_t feature = -1;     // -1 for a leaf
  float threshold = 0.0f;   // numeric split
  int32_t child[2] = {-1, -1};  // child[1] is the left one
  int32_t n_categories = -1;    // -1 for a numeric split
  int32_t bits_at = 0;          // first word of the set in Route_Table::bits
  bool na_left = true;
};

struct Route_Table {
  std::vector<Route_Node> nodes;  // the tree's node indices
  std::vector<uint64_t> bits;
};

// Fills `table` from `tree`, reusing its memory.
void build_route_table(const Tree& tree, Route_Table* table);

// Index of the leaf that row `row` of the column-major matrix `data` (with
// `nrow` rows) reaches.
inline int32_t route_row(const Route_Table& table, const double* data, int32_t nrow,
                         int32_t row) {
  const Route_Node* nodes = table.nodes.data();
  const uint64_t* bits = table.bits.data();
  int32_t index = 0;
  for (;;) {
    const Route_Node& node = nodes[index];
    if (node.feature < 0) return index;
    const double x = data[static_cast<std::size_t>(node.feature) * static_cast<std::size_t>(nrow) +
                          static_cast<std::size_t>(row)];
    bool left;
    int32_t code;
    if (node.n_categories < 0) {
      // NA follows na_left; any other NaN fails the comparison and goes right.
      left = std::isnan(x) ? is_na_value(x) && node.na_left : value_goes_left(x, node.threshold);
    } else if (category_code(x, &code)) {  // NA and NaN have no code
      left = code_goes_left(bits + node.bits_at, node.n_categories, node.na_left, code);
    } else {
      left = node.na_left;
    }
    index = node.child[left];
  }
}
