#include "boost/node_covers.h"

#include <cmath>
#include <cstddef>

#include "data/parallel.h"

namespace {

// Rows per block of the sums; a block's per-node sums are a few hundred
// doubles, so a million rows need a few hundred kilobytes of them.
constexpr int64_t kCoverBlock = 1 << 16;

// Inner nodes take the sum of their children, deepest first: children come
// after their parent, so a pass from the last node up reaches every child
// before its parent.
void add_up(const Tree& tree, std::vector<double>& cover) {
  for (std::size_t j = tree.nodes.size(); j-- > 0;) {
    const TreeNode& node = tree.nodes[j];
    if (!node.is_leaf()) cover[j] = cover[node.left] + cover[node.right];
  }
}

}  // namespace

std::vector<double> node_covers(const Tree& tree, const std::vector<int32_t>& leaf_of,
                                const std::vector<char>& in_sample,
                                const std::vector<float>& weights, int32_t n_threads) {
  const std::size_t n_nodes = tree.nodes.size();
  const int64_t n = static_cast<int64_t>(leaf_of.size());
  const int64_t n_blocks = (n + kCoverBlock - 1) / kCoverBlock;
  std::vector<double> sums(static_cast<std::size_t>(n_blocks) * n_nodes, 0.0);
  const int32_t* leaf = leaf_of.data();
  const char* sampled = in_sample.data();
  const float* w = weights.empty() ? nullptr : weights.data();
  parallel_for(n_blocks, threads_for(n, 4 * kCoverBlock, n_threads), [&](int64_t b) {
    double* own = sums.data() + static_cast<std::size_t>(b) * n_nodes;
    const int64_t end = (b + 1) * kCoverBlock < n ? (b + 1) * kCoverBlock : n;
    for (int64_t r = b * kCoverBlock; r < end; ++r) {
      if (!sampled[r]) continue;
      own[leaf[r]] += w != nullptr ? static_cast<double>(w[r]) : 1.0;
    }
  });
  std::vector<double> cover(n_nodes, 0.0);
  for (int64_t b = 0; b < n_blocks; ++b) {
    const double* own = sums.data() + static_cast<std::size_t>(b) * n_nodes;
    for (std::size_t j = 0; j < n_nodes; ++j) cover[j] += own[j];
  }
  add_up(tree, cover);
  return cover;
}

bool covers_consistent(const Tree& tree, const std::vector<double>& cover) {
  if (cover.size() != tree.nodes.size()) return false;
  for (std::size_t j = 0; j < cover.size(); ++j) {
    if (!std::isfinite(cover[j]) || !(cover[j] >= 0.0)) return false;
    const TreeNode& node = tree.nodes[j];
    if (node.is_leaf()) continue;
    if (cover[j] != cover[node.left] + cover[node.right]) return false;
  }
  return true;
}
