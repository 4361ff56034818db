#include "boost/code_routes.h"

#include <algorithm>

#include "data/parallel.h"

namespace {

// Rows per block of the routing; it goes parallel once every thread gets a
// few blocks, since a row costs only a few nanoseconds.
constexpr int64_t kRowBlock = 4096;
constexpr int64_t kRowsPerThread = 4 * kRowBlock;

// The code rule of a numeric split at `threshold` on feature `hf`. Bins are
// ordered and disjoint, so those wholly at or below the threshold come
// first, then at most one that straddles it, then those wholly above. The
// comparisons are route_row's (threshold >= value), so a NaN threshold sends
// every value right, an infinite one every value left.
void numeric_rule(const HistFeature& hf, float threshold, bool na_left, Code_Node* node) {
  const int32_t n_bins = hf.n_bins;
  int32_t below = 0;
  while (below < n_bins && threshold >= hf.bin_max[below]) ++below;
  node->left_codes = below;
  node->value_code = below < n_bins && threshold >= hf.bin_min[below] ? below + 1 : -1;
  node->missing_by_value = hf.has_plain_nan && na_left;
  node->threshold = threshold;
}

}  // namespace

Code_Tree code_tree(const Flat_Model& flat, const TrainHist& hist) {
  Code_Tree out;
  out.words = flat.category_words.data();
  out.depth = flat.trees.empty() ? 0 : flat.trees[0].depth;
  out.nodes.resize(flat.nodes.size());
  for (std::size_t i = 0; i < flat.nodes.size(); ++i) {
    const Flat_Node& fn = flat.nodes[i];
    Code_Node& node = out.nodes[i];
    node.feature = fn.feature;
    node.next[0] = fn.next[0];
    node.next[1] = fn.next[1];
    node.na_left = fn.na_left;
    const int32_t self = static_cast<int32_t>(i);
    if (fn.next[0] == self && fn.next[1] == self) continue;  // a leaf
    if (fn.is_categorical) {
      node.is_categorical = true;
      node.first_word = fn.first_word;
      node.n_categories = fn.n_categories;
    } else {
      numeric_rule(hist.features[static_cast<std::size_t>(fn.feature)], fn.threshold, fn.na_left,
                   &node);
    }
  }
  if (hist.row_bins.width == 1) {
    out.directions.assign(out.nodes.size() * 256, 0);
    for (std::size_t i = 0; i < out.nodes.size(); ++i) {
      const Code_Node& node = out.nodes[i];
      uint8_t* d = out.directions.data() + i * 256;
      for (uint32_t code = 0; code < 256; ++code) {
        if (node.is_categorical) {
          d[code] = code_goes_left(out.words + node.first_word, node.n_categories, node.na_left,
                                   static_cast<int32_t>(code))
                        ? 1
                        : 0;
        } else if (code == 0) {
          d[code] = node.missing_by_value ? kByValue : (node.na_left ? 1 : 0);
        } else if (static_cast<int32_t>(code) == node.value_code) {
          d[code] = kByValue;
        } else {
          d[code] = static_cast<int32_t>(code) <= node.left_codes ? 1 : 0;
        }
      }
    }
  }
  return out;
}

namespace {

template <typename Work>
void with_codes(const TrainHist& hist, const Work& work) {
  const RowBins& bins = hist.row_bins;
  switch (bins.width) {
    case 1:
      work(bins.codes8.data());
      break;
    case 2:
      work(bins.codes16.data());
      break;
    default:
      work(bins.codes32.data());
      break;
  }
}

}  // namespace

void route_by_codes(const Code_Tree& tree, const TrainHist& hist, const RMatrix& train,
                    std::vector<int32_t>& leaf_of, int32_t n_threads) {
  const int32_t n = train.nrow;
  const std::size_t ncol = static_cast<std::size_t>(hist.ncol);
  const int32_t teams = threads_for(n, kRowsPerThread, n_threads);
  with_codes(hist, [&](const auto* codes) {
    parallel_blocks(n, kRowBlock, teams, [&](int64_t begin, int64_t end) {
      for (int64_t from = begin; from < end; from += kWalkRows) {
        const int32_t first = static_cast<int32_t>(from);
        const int32_t count = static_cast<int32_t>(std::min<int64_t>(end - from, kWalkRows));
        code_walk(tree, codes, ncol, train, count, [first](int32_t i) { return first + i; },
                  leaf_of.data() + first);
      }
    });
  });
}

void route_listed_by_codes(const Code_Tree& tree, const TrainHist& hist, const RMatrix& train,
                           const int32_t* rows, int32_t count, int32_t* reached) {
  const std::size_t ncol = static_cast<std::size_t>(hist.ncol);
  with_codes(hist, [&](const auto* codes) {
    code_walk(tree, codes, ncol, train, count, [rows](int32_t i) { return rows[i]; }, reached);
  });
}
