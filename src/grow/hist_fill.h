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

// Asks the memory for the codes and values of rows[from .. from + n - 1],
// the next block's rows (in sample order, so each is a cache miss), while
// this block is summed; with `weights`, for their case weights too.
template <typename Code>
inline void prefetch_rows(const Code* codes, std::size_t ncol, std::size_t f_begin,
                          std::size_t f_end, const float* values, const float* weights,
                          const int32_t* rows, int from, int n) {
  for (int i = 0; i < n; ++i) {
    const int32_t r = rows[from + i];
    const Code* row_codes = codes + static_cast<std::size_t>(r) * ncol;
    // A row's codes may straddle two cache lines.
    __builtin_prefetch(row_codes + f_begin);
    __builtin_prefetch(row_codes + f_end - 1);
    __builtin_prefetch(&values[r]);
    if (weights != nullptr) __builtin_prefetch(&weights[r]);
  }
}

// Adds rows 0 .. n-1 of a block to four features at once, whose codes are at
// `column[j][offset[i]]` and whose cells start at `cells[j]`: add(cell,
// row(i)), each row's row(i) taken once for the four. A row's cell is its
// code, the missing cell included.
template <typename Code, typename Row, typename Add>
inline void add_rows4(const Code* const* column, HistBin* const* cells, const std::size_t* offset,
                      int n, Row row, Add add) {
  const Code* col0 = column[0];
  const Code* col1 = column[1];
  const Code* col2 = column[2];
  const Code* col3 = column[3];
  HistBin* cells0 = cells[0];
  HistBin* cells1 = cells[1];
  HistBin* cells2 = cells[2];
  HistBin* cells3 = cells[3];
  for (int i = 0; i < n; ++i) {
    const std::size_t o = offset[i];
    const auto r = row(i);
    add(cells0[col0[o]], r);
    add(cells1[col1[o]], r);
    add(cells2[col2[o]], r);
    add(cells3[col3[o]], r);
  }
}

// add_rows4 for one feature.
template <typename Code, typename Row, typename Add>
inline void add_rows1(const Code* column, HistBin* cells, const std::size_t* offset, int n,
                      Row row, Add add) {
  for (int i = 0; i < n; ++i) add(cells[column[offset[i]]], row(i));
}

// Calls four(column, cells) for the features of [f_begin, f_end) that have
// bins, kFeatureGroup at a time, then one(column, cells) for each left over;
// a feature's `column` is its first code (codes + f), `cells` its cells.
// Features without bins keep zero statistics whatever their codes.
template <typename Code, typename Four, typename One>
inline void by_feature_groups(const Code* codes, std::size_t f_begin, std::size_t f_end,
                              NodeHist* out, Four four, One one) {
  const Code* column[kFeatureGroup];
  HistBin* cells[kFeatureGroup];
  int g = 0;
  for (std::size_t f = f_begin; f < f_end; ++f) {
    NodeHistFeature& nf = out->features[f];
    if (nf.n_bins <= 0) continue;
    column[g] = codes + f;
    cells[g] = nf.cells.data();
    if (++g == kFeatureGroup) {
      four(column, cells);
      g = 0;
    }
  }
  for (int j = 0; j < g; ++j) one(column[j], cells[j]);
}

}  // namespace hist_fill
