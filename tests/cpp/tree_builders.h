// Nodes of hand-made trees, shared by the core tests.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "boost/Tree.h"

inline TreeNode leaf(float weight, std::vector<float> values) {
  TreeNode node;
  node.leaf_weight = weight;
  node.leaf_values = std::move(values);
  return node;
}

// A numeric split on `feature`: value <= threshold goes to `left`.
inline TreeNode numeric_split(int32_t feature, float threshold, bool na_left, int32_t left,
                              int32_t right) {
  TreeNode node;
  node.feature = feature;
  node.threshold = threshold;
  node.na_left = na_left;
  node.left = left;
  node.right = right;
  return node;
}
