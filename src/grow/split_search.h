// Depth-first growth of one regression tree on per-row working values.
#pragma once

#include <cstdint>
#include <vector>

#include "boost/Tree.h"
#include "data/RMatrix.h"
#include "data/TrainHist.h"
#include "grow/NodeHist.h"

// Appends the node for rows[0 .. n_rows-1] (and, when it splits, its whole
// subtree) to `nodes`; returns the node's index. Reorders `rows` in place and
// draws the feature shuffles from R's uniform stream (on the calling thread;
// histograms and split scans may use up to `n_threads` threads).
// `category_smoothing` is passed to every categorical scan.
int32_t grow_node(std::vector<TreeNode>& nodes, const RMatrix& train, const TrainHist& hist,
                  const std::vector<float>& values, int32_t* rows, int32_t n_rows,
                  const NodeHist& node_hist, std::vector<NodeHist>& level_hists, int32_t depth,
                  int32_t max_depth, int32_t min_node_size, int32_t n_threads = 1,
                  float category_smoothing = 0.0f);
