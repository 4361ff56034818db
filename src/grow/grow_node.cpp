#include <cmath>
#include <cstdint>
#include <utility>

#include "data/parallel.h"
#include "data/r_runtime.h"
#include "grow/split_scan.h"
#include "grow/split_search.h"
#include "shard/shard_node.h"

namespace {

// A feature's scan costs the same whatever the node's size, one pass over
// its bins (about a microsecond for 255 bins), and a node's search is a small
// part of a tree's time; it is shared out only for wide data, where every
// thread gets enough features to pay for starting the region.
constexpr int64_t kFeaturesPerThread = 64;

// Mean working value of the node's rows. The histogram's per-bin sums are
// used when they cover exactly these rows (cheaper than walking the rows);
// otherwise the rows are summed in list order.
float node_mean(const NodeHist& node_hist, const std::vector<float>& values,
                const int32_t* rows, int32_t n_rows) {
  for (const NodeHistFeature& nf : node_hist.features) {
    if (nf.n_bins <= 0) continue;
    // The missing cell first, then the bins in order.
    int32_t covered = 0;
    for (const HistBin& c : nf.cells) covered += c.count;
    if (covered == n_rows) {
      float sum = nf.cells[0].sum;
      for (std::size_t j = 1; j < nf.cells.size(); ++j) sum += nf.cells[j].sum;
      return sum / static_cast<float>(n_rows);
    }
    break;
  }
  float sum = values[rows[0]];
  for (int32_t i = 1; i < n_rows; ++i) sum += values[rows[i]];
  return sum / static_cast<float>(n_rows);
}

// Fisher-Yates shuffle of 0 .. F-1 drawing exactly F-1 uniforms, from the
// last position down.
void shuffle_features(std::vector<int32_t>& order, int32_t F, Uniform_Draws* draws) {
  order.resize(static_cast<std::size_t>(F));
  for (int32_t f = 0; f < F; ++f) order[f] = f;
  for (int32_t i = F - 1; i >= 1; --i) {
    const double u = draws != nullptr ? draws->next() : unif_rand();
    const double d = std::floor(static_cast<double>(i + 1) * u);
    int32_t j;
    if (!(d >= 0.0)) {
      j = 0;
    } else if (d > static_cast<double>(i)) {
      j = i;
    } else {
      j = static_cast<int32_t>(d);
    }
    std::swap(order[i], order[j]);
  }
}

// Whether `split` sends every row of its node the same way under the bin rule
// and under route_row's value rule. A categorical split does: both read the
// same level code, and everything outside the levels goes the missing way. A
// numeric threshold is the float midpoint of the last value on the left and
// the first on the right, and the midpoint of two neighbouring floats can
// round up to the right one, which route_row would send left; and a NaN that
// is not NA is missing to the bins but goes right in route_row, which only
// matters where missing rows go left and the feature holds such a NaN.
bool split_is_exact(const BestSplit& split, const HistFeature& hf, const NodeHistFeature& nf) {
  if (split.is_categorical) return true;
  if (!std::isfinite(split.threshold)) return false;
  if (!(split.threshold < hf.bin_min[split.split_bin])) return false;
  return !split.na_left || nf.missing().count == 0 || !hf.has_plain_nan;
}

}  // namespace

void fill_node_hist(const TrainHist& hist, const std::vector<float>& values, const int32_t* rows,
                    int32_t n_rows, const Two_Values* exact, const Shard_Collective* shard,
                    NodeHist* out, int32_t n_threads) {
  if (exact != nullptr) {
    hist.build_exact_hist(values, *exact, rows, n_rows, out, n_threads);
    if (shard != nullptr) shard_sum_exact_hist(*shard, *exact, out);
    return;
  }
  hist.build_hist(values, rows, n_rows, out, n_threads);
  if (shard != nullptr) shard_sum_hist(*shard, out);
}

int32_t grow_node(std::vector<TreeNode>& nodes, const RMatrix& train, const TrainHist& hist,
                  const std::vector<float>& values, int32_t* rows, int32_t n_rows,
                  const NodeHist& node_hist, std::vector<NodeHist>& level_hists, int32_t depth,
                  int32_t max_depth, int32_t min_node_size, int32_t n_threads,
                  float category_smoothing, Node_Ranges* ranges,
                  const std::vector<double>* level_priors, Uniform_Draws* draws,
                  const Split_Rules* rules, const Shard_Collective* shard,
                  const Two_Values* exact) {
  const int32_t index = static_cast<int32_t>(nodes.size());
  TreeNode fresh;
  // The node's rows on all shards decide; without shards, those here.
  int64_t node_rows = n_rows;
  fresh.leaf_weight = shard != nullptr
                          ? shard_node_mean(*shard, node_hist, values, rows, n_rows, &node_rows)
                          : node_mean(node_hist, values, rows, n_rows);
  nodes.push_back(std::move(fresh));
  if (ranges != nullptr) {
    ranges->first.push_back(static_cast<int32_t>(rows - ranges->root_rows));
    ranges->count.push_back(n_rows);
    ranges->exact.push_back(0);
  }

  if (depth >= max_depth) return index;
  if (node_rows < 2 * static_cast<int64_t>(min_node_size)) return index;
  const int32_t F = train.ncol;
  if (F <= 0) return index;

  // Every feature is scanned; the shuffle only decides which of several
  // equally good features wins. Each feature's best is found on its own
  // (possibly on another thread); the node's best is then chosen in shuffle
  // order, where a later feature must score strictly lower to win.
  SplitScratch& scratch = split_scratch();
  shuffle_features(scratch.feature_order, F, draws);
  std::vector<BestSplit>& candidates = scratch.candidates;
  candidates.resize(static_cast<std::size_t>(F));
  const int32_t* order = scratch.feature_order.data();
  const int32_t teams = threads_for(F, kFeaturesPerThread, n_threads);
  parallel_for(F, teams, [&](int64_t l) {
    const int32_t f = order[l];
    BestSplit& candidate = candidates[l];
    candidate = BestSplit();
    SplitScratch& own = split_scratch();
    if (rules != nullptr && rules->allowed != nullptr && !rules->allowed[f]) return;
    const int8_t direction =
        rules != nullptr && rules->monotone != nullptr ? rules->monotone[f] : int8_t{0};
    if (direction != 0) {
      scan_numeric_monotone(f, hist.features[f], node_hist.features[f], min_node_size, direction,
                            own, &candidate);
    } else if (train.categorical[f] != 0) {
      const double fit_prior = level_priors != nullptr ? (*level_priors)[f] : kNoLevelEffect;
      scan_categorical(f, node_hist.features[f], min_node_size, own, &candidate,
                       category_smoothing, fit_prior);
    } else {
      scan_numeric(f, hist.features[f], node_hist.features[f], min_node_size, own, &candidate);
    }
  });
  BestSplit best;
  for (BestSplit& candidate : candidates) {
    if (candidate.found && candidate.score < best.score) best = std::move(candidate);
  }
  if (!best.found) return index;

  const int32_t n_left = partition_rows(best, hist, rows, n_rows, n_threads);
  const int32_t n_right = n_rows - n_left;
  const int64_t all_left =
      shard != nullptr ? shard_rows_left(best, node_hist.features[best.feature]) : n_left;
  const int64_t all_right = node_rows - all_left;
  if (all_left == 0 || all_right == 0) return index;

  if (ranges != nullptr) {
    ranges->exact[index] = split_is_exact(best, hist.features[best.feature],
                                          node_hist.features[best.feature]);
  }
  {
    TreeNode& node = nodes[index];
    node.feature = best.feature;
    node.threshold = best.threshold;
    node.is_categorical = best.is_categorical;
    node.n_categories = best.n_categories;
    node.category_bits = std::move(best.category_bits);
    node.na_left = best.na_left;
  }

  // Only the smaller child is histogrammed from its rows; the larger one is
  // its parent minus that, in the same depth slot once the smaller child's
  // subtree is done with it. On equal sizes the left child goes first.
  const bool left_first = all_left <= all_right;
  int32_t* first_rows = left_first ? rows : rows + n_left;
  int32_t* second_rows = left_first ? rows + n_left : rows;
  const int32_t n_first = left_first ? n_left : n_right;
  const int32_t n_second = n_rows - n_first;
  NodeHist& child_hist = level_hists[depth + 1];
  fill_node_hist(hist, values, first_rows, n_first, exact, shard, &child_hist, n_threads);
  const int32_t first = grow_node(nodes, train, hist, values, first_rows, n_first, child_hist,
                                  level_hists, depth + 1, max_depth, min_node_size, n_threads,
                                  category_smoothing, ranges, level_priors, draws, rules, shard,
                                  exact);
  if (exact != nullptr) {
    hist.subtract_exact_hist(node_hist, *exact, &child_hist);
  } else {
    hist.subtract_hist(node_hist, &child_hist);
  }
  const int32_t second = grow_node(nodes, train, hist, values, second_rows, n_second, child_hist,
                                   level_hists, depth + 1, max_depth, min_node_size, n_threads,
                                   category_smoothing, ranges, level_priors, draws, rules, shard,
                                   exact);
  // The recursion appended nodes, so look the node up again by index.
  nodes[index].left = left_first ? first : second;
  nodes[index].right = left_first ? second : first;
  return index;
}
