// Monotone constraints on the leaves of one tree. A split on a constrained
// feature cuts the range of values the tree may give below it: with the
// node's own quantile of its rows' residuals as the cut point m (at each
// level, kept within the node's range), the side of the smaller feature
// values is held at or below m and the other at or above m when predictions
// must rise with the feature (the reverse when they must fall); every other
// split passes its range on to both children. Every leaf's contribution at
// every level is then kept within its range. Two rows that differ only in a
// constrained feature part at a split on that feature, so the tree's
// contribution follows the constraint at every level, and so does the sum
// of the trees.
#pragma once

#include <cstdint>
#include <vector>

#include "boost/Tree.h"

// What the bounds are computed from: the round's training rows and their
// current (not yet updated) predictions.
struct Monotone_Rows {
  const std::vector<float>* targets;        // the K levels
  const std::vector<float>* y;              // n training responses
  const std::vector<float>* pred;           // level-major, stride n
  const std::vector<int32_t>* leaf_of_row;  // the leaf each training row reached
  const std::vector<char>* in_sample;       // 1 for the rows the tree was grown on
  const std::vector<float>* weights;        // case weights, or empty
};

// Keeps every leaf of `tree` within the ranges its constrained splits imply
// (`monotone`: per feature 1, -1 or 0). The cut point of a constrained split
// is the type-1 quantile (weighted with case weights) at each level of the
// residuals y - pred of the sampled rows below it, 0 when none is finite.
// A leaf whose contribution w * v (w its weight, v its value at a level)
// lies outside its range at some level is rewritten with weight 1 and values
// equal to its contributions, clamped where needed: the contributions of the
// other levels keep their exact float value. A leaf that contributes nothing
// (no sampled rows, or weight 0) is rewritten the same way when 0 lies
// outside its range. Makes no random draw. Threads only share out the cut
// points, each computed alone, so the result does not depend on them.
void bound_monotone_leaves(Tree& tree, const std::vector<int8_t>& monotone,
                           const Monotone_Rows& rows, int32_t n_threads);
