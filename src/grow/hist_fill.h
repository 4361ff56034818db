// What the two ways of filling node histograms (float sums in
// node_hist.cpp, exact sums in exact_hist.cpp) share: the shape of a
// histogram, the blocks rows are taken in and the split of the features over
// threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "data/TrainHist.h"
#include "data/parallel.h"
#include "grow/NodeHist.h"

namespace hist_fill {

// Rows are taken in blocks: a block's responses are gathered once, then the
// features walk the block. Every feature still sees the rows in list order,
// so its sums are the same as in a row-by-row pass, while the block's packed
// codes stay in cache across the features.
constexpr int kRowBlock = 256;

// Features filled together in one walk over a block: they share the row's
// offset and values, and four histograms (16 KB at 255 bins) stay in cache.
constexpr int kFeatureGroup = 4;

// Threads split a histogram by features, never by rows: each owns a run of
// whole features, so every bin is summed by one thread in row order. Waking
// a waiting thread costs some microseconds, so a node goes parallel with
// about a tenth of a millisecond of work per thread (a cell takes a few
// nanoseconds): on 20 features, nodes from 3 300 rows. (With threads that
// spun while waiting, as OpenMP's do, a region could wait for a core for a
// scheduler time slice on a busy machine, and the sizes had to be eight
// times as large.)
constexpr int64_t kCellsPerThread = 1 << 15;

// Cells a feature with `n_bins` bins needs: one per bin and the missing one.
inline std::size_t cell_count(int32_t n_bins) {
  return static_cast<std::size_t>(n_bins > 0 ? n_bins : 0) + 1;
}

// True when `h` has exactly the layout init() gives for `hist`. Anything else
// (never initialised, or shaped for other data) is re-initialised before use,
// so that no feature is ever indexed past the end of its cells.
inline bool has_shape_of(const NodeHist& h, const TrainHist& hist) {
  if (h.n_features != hist.ncol) return false;
  if (static_cast<int32_t>(h.features.size()) != hist.ncol) return false;
  for (int32_t f = 0; f < hist.ncol; ++f) {
    if (h.features[f].cells.size() != cell_count(hist.features[f].n_bins)) return false;
  }
  return true;
}

inline void clear_feature(const HistFeature& hf, NodeHistFeature* nf) {
  nf->n_bins = hf.n_bins;
  nf->has_mass = false;
  std::fill(nf->cells.begin(), nf->cells.end(), HistBin());
}

// Runs `work(begin, end)` on contiguous groups of whole features, one group a
// thread, so every bin's sum keeps its row order whatever the thread count.
template <typename Work>
inline void for_feature_groups(int64_t ncol, int n_rows, int32_t n_threads, Work work) {
  const int32_t teams =
      threads_for(static_cast<int64_t>(n_rows) * ncol, kCellsPerThread, n_threads);
  const int64_t groups = teams < ncol ? teams : ncol;
  parallel_for(groups, teams, [&](int64_t g) {
    work(static_cast<std::size_t>(g * ncol / groups),
         static_cast<std::size_t>((g + 1) * ncol / groups));
  });
}

}  // namespace hist_fill
