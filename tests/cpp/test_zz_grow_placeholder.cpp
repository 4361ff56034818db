// Placeholder tree growth until the real grower is merged: weak symbols, so
// the real definitions replace them. Grows a single leaf with the row mean.
#include "grow/NodeHist.h"
#include "grow/split_search.h"

__attribute__((weak)) void NodeHist::init(const TrainHist& hist) {
  n_features = hist.ncol;
  features.resize(hist.ncol);
}
__attribute__((weak)) void TrainHist::build_hist(const std::vector<float>&, const int32_t*, int,
                                                 NodeHist* out) const {
  if (out->n_features != ncol) out->init(*this);
}
__attribute__((weak)) int32_t grow_node(std::vector<TreeNode>& nodes, const RMatrix&,
                                        const TrainHist&, const std::vector<float>& values,
                                        int32_t* rows, int32_t n_rows, const NodeHist&,
                                        std::vector<NodeHist>&, int32_t, int32_t, int32_t) {
  float sum = 0.0f;
  for (int32_t i = 0; i < n_rows; ++i) sum += values[rows[i]];
  TreeNode node;
  node.leaf_weight = sum / static_cast<float>(n_rows);
  nodes.push_back(node);
  return static_cast<int32_t>(nodes.size()) - 1;
}
