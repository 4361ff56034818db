// The training weight of every node of a tree, kept with the model so that
// a prediction can be split into feature contributions (boost/tree_shap.h).
#pragma once

#include <cstdint>
#include <vector>

#include "boost/Tree.h"

// Per node of `tree`, the weight of the sampled rows (in_sample[r] != 0)
// that reach it: each row counts `weights[r]` (1 when `weights` is empty) at
// the leaf leaf_of[r] and at every node above it. Rows are summed in fixed
// blocks of row order and the blocks in order, so the result is the same on
// any number of threads; counts of whole rows are exact.
std::vector<double> node_covers(const Tree& tree, const std::vector<int32_t>& leaf_of,
                                const std::vector<char>& in_sample,
                                const std::vector<float>& weights, int32_t n_threads = 1);

// Whether `cover` fits `tree`: one finite value of 0 or more per node, every
// inner node holding exactly the sum of its two children.
bool covers_consistent(const Tree& tree, const std::vector<double>& cover);
