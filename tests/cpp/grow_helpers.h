// Grows one tree the way a boosting round does: bin the data, histogram the
// root rows into the first depth slot and call the grower on a row copy.
#pragma once

#include <numeric>
#include <vector>

#include "boost/Tree.h"
#include "data/TrainHist.h"
#include "grow/NodeHist.h"
#include "grow/split_search.h"
#include "test_helpers.h"

struct Grown {
  Tree tree;
  std::vector<int32_t> rows;  // the root's rows after the in-place partition
};

inline Grown grow_tree(const RMatrix& m, const std::vector<float>& values, int max_depth,
                       int min_node_size, std::vector<int32_t> rows = {}, int max_bins = 256,
                       float category_smoothing = 0.0f) {
  TrainHist hist(m, max_bins);
  if (rows.empty()) {
    rows.resize(m.nrow);
    std::iota(rows.begin(), rows.end(), 0);
  }
  std::vector<NodeHist> level_hists(max_depth + 2);
  for (NodeHist& h : level_hists) h.init(hist);
  hist.build_hist(values, rows.data(), static_cast<int>(rows.size()), &level_hists[0]);
  Grown g;
  grow_node(g.tree.nodes, m, hist, values, rows.data(), static_cast<int32_t>(rows.size()),
            level_hists[0], level_hists, 0, max_depth, min_node_size, 1, category_smoothing);
  g.rows = rows;
  return g;
}
