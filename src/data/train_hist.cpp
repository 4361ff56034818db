#include "data/TrainHist.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "data/category_code.h"
#include "data/huge_pages.h"
#include "data/matrix_values.h"
#include "data/parallel.h"
#include "data/r_runtime.h"
#include "data/value_sort.h"

// Binning runs in two passes. The first finds each column's bins, a column
// per thread at a time: a numeric column's cuts and bin ranges come from its
// sorted values alone. The second writes every row's codes, a block of rows
// per thread at a time, each row's code the bin its value falls in; so no
// per-column array of bins is ever staged, and threads never write into the
// same rows. A caller that has the bins from elsewhere (the same cuts on
// every part of a table split over processes) needs only the second pass.

namespace {

// Below this many values per thread, binning stays on one thread.
constexpr int64_t kValuesPerThread = 1 << 16;
// Rows read at a time: one column's values of a block of rows stay in cache.
constexpr int32_t kReadRows = 4096;
// Rows per block when the codes are written.
constexpr int64_t kCodeRows = 4096;

void bin_categorical(int32_t n_levels, HistFeature* f) {
  f->n_bins = n_levels > 1 ? n_levels : 0;  // fewer than two levels: no bins
}

// The cuts and bin ranges of a numeric column from its non-missing values
// (as floats), sorted.
void cut_sorted(const std::vector<float>& sorted, int32_t max_bins, HistFeature* f) {
  const int32_t n = static_cast<int32_t>(sorted.size());
  if (n == 0) return;
  std::vector<float>& cuts = f->cuts;
  cuts.clear();
  for (int32_t j = 1; j < max_bins; ++j) {
    float q = (static_cast<float>(j) * static_cast<float>(n)) / static_cast<float>(max_bins);
    int32_t k = static_cast<int32_t>(std::floor(q));
    if (k <= 0 || k >= n) continue;
    while (k < n && sorted[k] == sorted[k - 1]) ++k;
    if (k >= n) continue;
    float candidate = sorted[k - 1];
    if (cuts.empty() || candidate > cuts.back()) cuts.push_back(candidate);
  }
  const int32_t n_cuts = static_cast<int32_t>(cuts.size());
  f->n_bins = n_cuts + 1;
  f->bin_min.assign(f->n_bins, std::numeric_limits<float>::infinity());
  f->bin_max.assign(f->n_bins, -std::numeric_limits<float>::infinity());
  // Of equal values the first in sorted order (the lowest row) sets a bin's
  // end, which matters only for the sign of a zero.
  int32_t t = 0;
  for (float v : sorted) {
    while (t < n_cuts && v > cuts[t]) ++t;
    if (v < f->bin_min[t]) f->bin_min[t] = v;
    if (v > f->bin_max[t]) f->bin_max[t] = v;
  }
}

// Calls take(v) with every value of column c of X that has a place in the
// order, as float, in row order. NaN that is not NA counts as missing too,
// and is noted in f.
template <typename Take>
void for_each_value(const RMatrix& X, int32_t c, std::vector<double>& block, HistFeature* f,
                    Take take) {
  for (int32_t begin = 0; begin < X.nrow; begin += kReadRows) {
    const int32_t count = std::min(kReadRows, X.nrow - begin);
    column_block(X, c, begin, count, block.data());
    for (int32_t i = 0; i < count; ++i) {
      const double x = block[i];
      if (std::isnan(x)) {
        if (!is_na_value(x)) f->has_plain_nan = true;
        continue;
      }
      take(static_cast<float>(x));
    }
  }
}

void bin_numeric(const RMatrix& X, int32_t c, int32_t max_bins, std::vector<double>& block,
                 std::vector<float>& values, std::vector<float>& sort_buffer, HistFeature* f) {
  values.clear();
  for_each_value(X, c, block, f, [&](float v) { values.push_back(v); });
  sort_values(values, sort_buffer);
  cut_sorted(values, max_bins, f);
}

// The code (bin + 1, 0 for missing) of value x in feature f.
inline uint32_t numeric_code(const HistFeature& f, double x) {
  if (f.n_bins <= 0 || std::isnan(x)) return 0;
  const float v = static_cast<float>(x);
  // The lowest bin whose cut is at least the value (a value equal to cut t
  // is in bin t; values above the last cut go to the last bin): the number
  // of cuts below it, as the cuts ascend. The halving takes no branch on the
  // comparison, which would mispredict on every other value.
  const float* base = f.cuts.data();
  const float* const cuts = base;
  std::size_t n = f.cuts.size();
  while (n > 1) {
    const std::size_t half = n / 2;
    base = base[half] < v ? base + half : base;
    n -= half;
  }
  const std::size_t below = static_cast<std::size_t>(base - cuts) + (n > 0 && base[0] < v ? 1 : 0);
  return static_cast<uint32_t>(below) + 1;
}

// A numeric column cut at given values: each value's bin is the one
// numeric_code finds, as a sorted walk would give it, so no sort is needed;
// each bin's range is the smallest and largest of its values here (other
// processes may hold values of the same bin). Equal values meet in row
// order, which is their sorted order too, so the sign of a zero at a bin's
// end is the same.
void bin_numeric_by_cuts(const RMatrix& X, int32_t c, const Feature_Cuts& given,
                         std::vector<double>& block, HistFeature* f) {
  const bool any = given.any;
  if (any) {
    f->cuts = given.cuts;
    f->n_bins = static_cast<int32_t>(given.cuts.size()) + 1;
    f->bin_min.assign(f->n_bins, std::numeric_limits<float>::infinity());
    f->bin_max.assign(f->n_bins, -std::numeric_limits<float>::infinity());
  }
  for_each_value(X, c, block, f, [&](float v) {
    if (!any) return;
    const int32_t t = static_cast<int32_t>(numeric_code(*f, v)) - 1;
    if (v < f->bin_min[t]) f->bin_min[t] = v;
    if (v > f->bin_max[t]) f->bin_max[t] = v;
  });
}

inline uint32_t categorical_code(const HistFeature& f, double x) {
  int32_t code;
  if (f.n_bins <= 0 || is_na_value(x) || !category_code(x, &code)) return 0;
  return code >= 1 && code <= f.n_bins ? static_cast<uint32_t>(code) : 0;
}

template <typename Code>
void write_codes(const RMatrix& X, const std::vector<HistFeature>& features, int32_t n_threads,
                 std::vector<Code>& out) {
  const std::size_t ncol = features.size();
  const int32_t nrow = X.nrow;
  assign_large(out, static_cast<std::size_t>(nrow) * ncol, Code{0});
  const int32_t teams =
      threads_for(static_cast<int64_t>(nrow) * static_cast<int64_t>(ncol), kValuesPerThread,
                  n_threads);
  parallel_blocks(nrow, kCodeRows, teams, [&](int64_t begin, int64_t end) {
    std::vector<double> block(static_cast<std::size_t>(end - begin));
    const int32_t count = static_cast<int32_t>(end - begin);
    for (std::size_t f = 0; f < ncol; ++f) {
      const HistFeature& hf = features[f];
      if (hf.n_bins <= 0) continue;
      column_block(X, static_cast<int32_t>(f), static_cast<int32_t>(begin), count, block.data());
      Code* to = out.data() + static_cast<std::size_t>(begin) * ncol + f;
      if (X.categorical[f] != 0) {
        for (int32_t i = 0; i < count; ++i) to[i * ncol] = static_cast<Code>(categorical_code(hf, block[i]));
      } else {
        for (int32_t i = 0; i < count; ++i) to[i * ncol] = static_cast<Code>(numeric_code(hf, block[i]));
      }
    }
  });
}

void write_row_bins(const RMatrix& X, const std::vector<HistFeature>& features, int32_t n_threads,
                    RowBins* packed) {
  int32_t widest = 0;
  for (const HistFeature& f : features) widest = std::max(widest, f.n_bins);
  if (widest <= 255) {
    packed->width = 1;
    write_codes(X, features, n_threads, packed->codes8);
  } else if (widest <= 65535) {
    packed->width = 2;
    write_codes(X, features, n_threads, packed->codes16);
  } else {
    packed->width = 4;
    write_codes(X, features, n_threads, packed->codes32);
  }
}

}  // namespace

TrainHist::TrainHist(const RMatrix& X, int max_bins_arg, int32_t n_threads)
    : TrainHist(X, max_bins_arg, n_threads, nullptr) {}

TrainHist::TrainHist(const RMatrix& X, int max_bins_arg, int32_t n_threads,
                     const std::vector<Feature_Cuts>& cuts)
    : TrainHist(X, max_bins_arg, n_threads, &cuts) {}

TrainHist::TrainHist(const RMatrix& X, int max_bins_arg, int32_t n_threads,
                     const std::vector<Feature_Cuts>* cuts)
    : nrow(X.nrow), ncol(X.ncol), max_bins(max_bins_arg <= 1 ? 2 : max_bins_arg) {
  features.resize(ncol);
  // Columns are binned independently, so threads take whole columns, each
  // with its own sort buffers. Short columns are not worth a thread.
  const int32_t teams = threads_for(static_cast<int64_t>(nrow) * ncol, kValuesPerThread, n_threads);
  const int64_t groups = teams < ncol ? teams : ncol;
  parallel_for(groups, teams, [&](int64_t g) {
    std::vector<double> block(static_cast<std::size_t>(kReadRows));
    std::vector<float> values;
    std::vector<float> sort_buffer;
    for (int32_t c = static_cast<int32_t>(g); c < ncol; c += static_cast<int32_t>(groups)) {
      if (X.categorical[c] != 0) {
        bin_categorical(X.n_levels[c], &features[c]);
      } else if (cuts != nullptr) {
        bin_numeric_by_cuts(X, c, (*cuts)[c], block, &features[c]);
      } else {
        if (values.capacity() == 0) values.reserve(static_cast<std::size_t>(nrow));
        bin_numeric(X, c, max_bins, block, values, sort_buffer, &features[c]);
      }
    }
  });
  write_row_bins(X, features, n_threads, &row_bins);
}
