// Depth-first growth of one regression tree on per-row working values.
#pragma once

#include <cstdint>
#include <vector>

#include "boost/Tree.h"
#include "data/RMatrix.h"
#include "data/TrainHist.h"
#include "data/uniform_draws.h"
#include "grow/NodeHist.h"
#include "shard/Shard.h"

// Where the rows of every node of a growing tree ended up, by node index:
// node j's rows are root_rows[first[j] .. first[j] + count[j] - 1] once the
// tree is grown (a node's range is final when it is appended, except for the
// reordering its own split makes inside it). `exact[j]` is 1 when node j's
// split sends every training row the same way whether applied to bin codes
// (as the partition does) or to raw values (as route_row does), so a row's
// leaf can be read from these ranges instead of routing it.
struct Node_Ranges {
  const int32_t* root_rows = nullptr;
  std::vector<int32_t> first;
  std::vector<int32_t> count;
  std::vector<char> exact;
};

// What a tree's splits must respect beyond the node's rows, per feature
// (F entries each; a null pointer places no restriction): whether the tree
// may split on the feature at all, and the direction a split on a numeric
// feature must take (1: the rows above the cut must not want a lower value
// than those below, -1: the reverse; see scan_numeric_monotone).
struct Split_Rules {
  const char* allowed = nullptr;
  const int8_t* monotone = nullptr;
};

// Appends the node for rows[0 .. n_rows-1] (and, when it splits, its whole
// subtree) to `nodes`; returns the node's index. Reorders `rows` in place and
// draws the feature shuffles from `draws` (R's uniform stream when null), on
// the calling thread; histograms and split scans may use up to `n_threads`
// threads. `category_smoothing` is passed to every categorical scan, with the
// feature's entry of `level_priors` (grow/level_shrinkage.h) when given.
// `rules`, when given, limits the features and directions of every split.
// With `shard`, rows[0 .. n_rows-1] are this shard's rows of the node (maybe
// none) and `node_hist` the histogram of the node's rows on all shards
// (shard/shard_node.h); the sizes of the node and of its children are then
// those over all shards, and every child histogram built here is summed over
// the shards, so every shard grows the same tree. With `exact`, every node's
// histogram holds exact sums of the two values in it (grow/NodeHist.h).
int32_t grow_node(std::vector<TreeNode>& nodes, const RMatrix& train, const TrainHist& hist,
                  const std::vector<float>& values, int32_t* rows, int32_t n_rows,
                  const NodeHist& node_hist, std::vector<NodeHist>& level_hists, int32_t depth,
                  int32_t max_depth, int32_t min_node_size, int32_t n_threads = 1,
                  float category_smoothing = 0.0f, Node_Ranges* ranges = nullptr,
                  const std::vector<double>* level_priors = nullptr,
                  Uniform_Draws* draws = nullptr, const Split_Rules* rules = nullptr,
                  const Shard_Collective* shard = nullptr, const Two_Values* exact = nullptr);

// The histogram of the node's rows[0 .. n_rows-1] in `out`, on up to
// `n_threads` threads: of exact sums with `exact` (every value one of its
// two), summed over the shards with `shard`.
void fill_node_hist(const TrainHist& hist, const std::vector<float>& values, const int32_t* rows,
                    int32_t n_rows, const Two_Values* exact, const Shard_Collective* shard,
                    NodeHist* out, int32_t n_threads);
