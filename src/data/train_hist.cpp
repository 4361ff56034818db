#include "data/TrainHist.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "data/category_code.h"
#include "data/huge_pages.h"
#include "data/parallel.h"
#include "data/r_runtime.h"
#include "data/value_sort.h"

namespace {

// Below this many values per thread, binning stays on one thread.
constexpr int64_t kValuesPerThread = 1 << 16;
// Rows per block when the codes are packed.
constexpr int64_t kPackRows = 4096;

void bin_categorical(const double* column, int32_t nrow, int32_t n_levels, HistFeature* f) {
  if (n_levels <= 1) return;  // no bins, empty vectors
  f->n_bins = n_levels;
  assign_large(f->bin, static_cast<std::size_t>(nrow), -1);
  for (int32_t r = 0; r < nrow; ++r) {
    double x = column[r];
    int32_t code;
    if (is_na_value(x) || !category_code(x, &code)) continue;
    if (code >= 1 && code <= n_levels) f->bin[r] = bin_of_code(code);
  }
}

void bin_numeric(const double* column, int32_t nrow, int32_t max_bins,
                 std::vector<ValueRow>& pairs, std::vector<ValueRow>& sort_buffer,
                 std::vector<float>& cuts, HistFeature* f) {
  assign_large(f->bin, static_cast<std::size_t>(nrow), -1);
  pairs.clear();
  for (int32_t r = 0; r < nrow; ++r) {
    double x = column[r];
    // NaN that is not NA counts as missing too: it has no place in the order.
    if (std::isnan(x)) {
      if (!is_na_value(x)) f->has_plain_nan = true;
      continue;
    }
    pairs.emplace_back(static_cast<float>(x), r);
  }
  const int32_t n = static_cast<int32_t>(pairs.size());
  if (n == 0) return;

  sort_by_value_then_row(pairs, sort_buffer);

  cuts.clear();
  for (int32_t j = 1; j < max_bins; ++j) {
    float q = (static_cast<float>(j) * static_cast<float>(n)) / static_cast<float>(max_bins);
    int32_t k = static_cast<int32_t>(std::floor(q));
    if (k <= 0 || k >= n) continue;
    while (k < n && pairs[k].first == pairs[k - 1].first) ++k;
    if (k >= n) continue;
    float candidate = pairs[k - 1].first;
    if (cuts.empty() || candidate > cuts.back()) cuts.push_back(candidate);
  }

  const int32_t n_cuts = static_cast<int32_t>(cuts.size());
  f->n_bins = n_cuts + 1;
  f->bin_min.assign(f->n_bins, std::numeric_limits<float>::infinity());
  f->bin_max.assign(f->n_bins, -std::numeric_limits<float>::infinity());
  int32_t t = 0;
  for (const ValueRow& p : pairs) {
    while (t < n_cuts && p.first > cuts[t]) ++t;
    f->bin[p.second] = t;
    if (p.first < f->bin_min[t]) f->bin_min[t] = p.first;
    if (p.first > f->bin_max[t]) f->bin_max[t] = p.first;
  }
}

// A numeric column cut at given values: each value's bin is the lowest
// whose cut is at or above it, as the sorted assignment above gives it, so
// no sort is needed; each bin's range is the smallest and largest of its
// values here (other processes may hold values of the same bin).
void bin_numeric_by_cuts(const double* column, int32_t nrow, const Feature_Cuts& given,
                         HistFeature* f) {
  assign_large(f->bin, static_cast<std::size_t>(nrow), -1);
  for (int32_t r = 0; r < nrow; ++r) {
    if (std::isnan(column[r]) && !is_na_value(column[r])) f->has_plain_nan = true;
  }
  if (!given.any) return;
  const std::vector<float>& cuts = given.cuts;
  f->n_bins = static_cast<int32_t>(cuts.size()) + 1;
  f->bin_min.assign(f->n_bins, std::numeric_limits<float>::infinity());
  f->bin_max.assign(f->n_bins, -std::numeric_limits<float>::infinity());
  for (int32_t r = 0; r < nrow; ++r) {
    const double x = column[r];
    if (std::isnan(x)) continue;
    const float v = static_cast<float>(x);
    const int32_t t = static_cast<int32_t>(std::lower_bound(cuts.begin(), cuts.end(), v) -
                                           cuts.begin());
    f->bin[r] = t;
    if (v < f->bin_min[t]) f->bin_min[t] = v;
    if (v > f->bin_max[t]) f->bin_max[t] = v;
  }
}

template <typename Code>
void pack_codes(const std::vector<HistFeature>& features, int32_t nrow, int32_t n_threads,
                std::vector<Code>& out) {
  const std::size_t ncol = features.size();
  assign_large(out, static_cast<std::size_t>(nrow) * ncol, Code{0});
  const int32_t teams =
      threads_for(static_cast<int64_t>(nrow) * static_cast<int64_t>(ncol), kValuesPerThread, n_threads);
  // Threads write disjoint runs of rows.
  parallel_blocks(nrow, kPackRows, teams, [&](int64_t begin, int64_t end) {
    for (std::size_t f = 0; f < ncol; ++f) {
      const std::vector<int32_t>& bin = features[f].bin;
      if (features[f].n_bins <= 0 || bin.empty()) continue;
      for (int64_t r = begin; r < end; ++r) {
        out[static_cast<std::size_t>(r) * ncol + f] = static_cast<Code>(bin[r] + 1);
      }
    }
  });
}

// Each feature's bytes, for the features whose codes fit in one.
void pack_column_codes(std::vector<HistFeature>& features, int32_t nrow, int32_t n_threads) {
  const std::size_t ncol = features.size();
  for (HistFeature& f : features) {
    if (f.n_bins > 0 && f.n_bins <= 255 && !f.bin.empty()) {
      f.code8.resize(static_cast<std::size_t>(nrow));
    } else {
      std::vector<uint8_t>().swap(f.code8);
    }
  }
  const int32_t teams = threads_for(static_cast<int64_t>(nrow) * static_cast<int64_t>(ncol),
                                    kValuesPerThread, n_threads);
  parallel_blocks(nrow, kPackRows, teams, [&](int64_t begin, int64_t end) {
    for (HistFeature& f : features) {
      if (f.code8.empty()) continue;
      const int32_t* bin = f.bin.data();
      uint8_t* code = f.code8.data();
      for (int64_t r = begin; r < end; ++r) code[r] = static_cast<uint8_t>(bin[r] + 1);
    }
  });
}

void pack_row_bins(const std::vector<HistFeature>& features, int32_t nrow, int32_t n_threads,
                   RowBins* packed) {
  int32_t widest = 0;
  for (const HistFeature& f : features) widest = std::max(widest, f.n_bins);
  if (widest <= 255) {
    packed->width = 1;
    pack_codes(features, nrow, n_threads, packed->codes8);
  } else if (widest <= 65535) {
    packed->width = 2;
    pack_codes(features, nrow, n_threads, packed->codes16);
  } else {
    packed->width = 4;
    pack_codes(features, nrow, n_threads, packed->codes32);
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
    std::vector<ValueRow> pairs;
    if (cuts == nullptr) pairs.reserve(nrow);
    std::vector<ValueRow> sort_buffer;
    std::vector<float> cut_list;
    cut_list.reserve(max_bins - 1);
    for (int32_t c = static_cast<int32_t>(g); c < ncol; c += static_cast<int32_t>(groups)) {
      const double* column = X.data + static_cast<int32_t>(c * nrow);
      if (X.categorical[c] != 0) {
        bin_categorical(column, nrow, X.n_levels[c], &features[c]);
      } else if (cuts != nullptr) {
        bin_numeric_by_cuts(column, nrow, (*cuts)[c], &features[c]);
      } else {
        bin_numeric(column, nrow, max_bins, pairs, sort_buffer, cut_list, &features[c]);
      }
    }
  });
  pack_row_bins(features, nrow, n_threads, &row_bins);
  pack_column_codes(features, nrow, n_threads);
  for (HistFeature& f : features) {
    if (!f.code8.empty()) std::vector<int32_t>().swap(f.bin);
  }
}
