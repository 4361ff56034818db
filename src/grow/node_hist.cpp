#include <algorithm>
#include <cstddef>

#include "data/TrainHist.h"
#include "data/parallel.h"
#include "grow/NodeHist.h"

namespace {

// Gives `v` exactly `n` zeros; storage is replaced (by exactly `n`) only when
// it is too small, so refilled histograms keep their memory.
template <typename T>
void zero_to_length(std::vector<T>& v, int32_t n) {
  const std::size_t want = static_cast<std::size_t>(n);
  if (v.capacity() < want) {
    std::vector<T>(want).swap(v);
  } else {
    v.assign(want, T(0));
  }
}

// True when `h` has exactly the layout init() gives for `hist`. Anything else
// (never initialised, or shaped for other data) is re-initialised before use,
// so that no feature is ever indexed past the end of its vectors.
bool has_shape_of(const NodeHist& h, const TrainHist& hist) {
  if (h.n_features != hist.ncol) return false;
  if (static_cast<int32_t>(h.features.size()) != hist.ncol) return false;
  for (int32_t f = 0; f < hist.ncol; ++f) {
    const int32_t nb = hist.features[f].n_bins;
    const std::size_t want = nb > 0 ? static_cast<std::size_t>(nb) : 0;
    const NodeHistFeature& nf = h.features[f];
    if (nf.counts.size() != want || nf.sums.size() != want || nf.sq_sums.size() != want) {
      return false;
    }
  }
  return true;
}

}  // namespace

void NodeHist::init(const TrainHist& hist) {
  n_features = hist.ncol;
  features.resize(hist.ncol);
  for (int32_t f = 0; f < hist.ncol; ++f) {
    NodeHistFeature& nf = features[f];
    nf.n_bins = hist.features[f].n_bins;
    nf.na_count = 0;
    nf.na_sum = 0.0f;
    nf.na_sq_sum = 0.0f;
    nf.masses.clear();
    nf.na_mass = 0.0f;
    if (nf.n_bins < 1) {
      nf.counts.clear();
      nf.sums.clear();
      nf.sq_sums.clear();
    } else {
      zero_to_length(nf.counts, nf.n_bins);
      zero_to_length(nf.sums, nf.n_bins);
      zero_to_length(nf.sq_sums, nf.n_bins);
    }
  }
}

namespace {

// Rows are taken in blocks: a block's responses are gathered once, then each
// feature walks the block. Every feature still sees the rows in list order,
// so its sums are the same as in a row-by-row pass, while the block's packed
// codes stay in cache across the features.
constexpr int kRowBlock = 256;

// Threads split a histogram by features, never by rows: each owns a run of
// whole features, so every bin is summed by one thread in row order. A
// parallel region costs microseconds on an idle machine but up to a
// scheduler time slice (milliseconds) on a busy one, when a thread waits for
// a core; so a node goes parallel only with about a millisecond of work per
// thread (a cell takes a few nanoseconds).
constexpr int64_t kCellsPerThread = 1 << 18;

void clear_feature(const HistFeature& hf, NodeHistFeature* nf) {
  nf->n_bins = hf.n_bins;
  nf->na_count = 0;
  nf->na_sum = 0.0f;
  nf->na_sq_sum = 0.0f;
  if (nf->n_bins <= 0) return;
  std::fill(nf->counts.begin(), nf->counts.end(), 0);
  std::fill(nf->sums.begin(), nf->sums.end(), 0.0f);
  std::fill(nf->sq_sums.begin(), nf->sq_sums.end(), 0.0f);
}

// Accumulates the rows into features [f_begin, f_end) of `out`.
template <typename Code>
void accumulate_rows(const Code* codes, const std::vector<HistFeature>& features,
                     const std::vector<float>& values, const int32_t* rows, int n_rows,
                     std::size_t f_begin, std::size_t f_end, NodeHist* out) {
  const std::size_t ncol = features.size();
  std::size_t offset[kRowBlock];
  float v[kRowBlock];
  float vv[kRowBlock];
  for (std::size_t f = f_begin; f < f_end; ++f) clear_feature(features[f], &out->features[f]);
  for (int start = 0; start < n_rows; start += kRowBlock) {
    const int len = n_rows - start < kRowBlock ? n_rows - start : kRowBlock;
    for (int i = 0; i < len; ++i) {
      const int32_t r = rows[start + i];
      offset[i] = static_cast<std::size_t>(r) * ncol;
      v[i] = values[r];
      vv[i] = v[i] * v[i];
    }
    for (std::size_t f = f_begin; f < f_end; ++f) {
      NodeHistFeature& nf = out->features[f];
      if (nf.n_bins <= 0) continue;
      int32_t* counts = nf.counts.data();
      float* sums = nf.sums.data();
      float* sq_sums = nf.sq_sums.data();
      const Code* column = codes + f;
      int32_t na_count = nf.na_count;
      float na_sum = nf.na_sum;
      float na_sq_sum = nf.na_sq_sum;
      for (int i = 0; i < len; ++i) {
        const uint32_t code = column[offset[i]];
        if (code != 0) {
          counts[code - 1] += 1;
          sums[code - 1] += v[i];
          sq_sums[code - 1] += vv[i];
        } else {
          na_count += 1;
          na_sum += v[i];
          na_sq_sum += vv[i];
        }
      }
      nf.na_count = na_count;
      nf.na_sum = na_sum;
      nf.na_sq_sum = na_sq_sum;
    }
  }
}

// Runs `work(begin, end)` on contiguous groups of whole features, one group a
// thread, so every bin's sum keeps its row order whatever the thread count.
template <typename Work>
void for_feature_groups(int64_t ncol, int n_rows, int32_t n_threads, Work work) {
  const int32_t teams =
      threads_for(static_cast<int64_t>(n_rows) * ncol, kCellsPerThread, n_threads);
  const int64_t groups = teams < ncol ? teams : ncol;
  parallel_for(groups, teams, [&](int64_t g) {
    work(static_cast<std::size_t>(g * ncol / groups),
         static_cast<std::size_t>((g + 1) * ncol / groups));
  });
}

template <typename Code>
void accumulate_features(const Code* codes, const std::vector<HistFeature>& features,
                         const std::vector<float>& values, const int32_t* rows, int n_rows,
                         int32_t n_threads, NodeHist* out) {
  for_feature_groups(static_cast<int64_t>(features.size()), n_rows, n_threads,
                     [&](std::size_t begin, std::size_t end) {
                       accumulate_rows(codes, features, values, rows, n_rows, begin, end, out);
                     });
}

// The weight sums of features [f_begin, f_end), rows in list order.
template <typename Code>
void accumulate_masses(const Code* codes, std::size_t ncol, const float* weights,
                       const int32_t* rows, int n_rows, std::size_t f_begin, std::size_t f_end,
                       NodeHist* out) {
  for (std::size_t f = f_begin; f < f_end; ++f) {
    NodeHistFeature& nf = out->features[f];
    nf.na_mass = 0.0f;
    if (nf.n_bins <= 0) {
      nf.masses.clear();
      continue;
    }
    nf.masses.assign(static_cast<std::size_t>(nf.n_bins), 0.0f);
    float* masses = nf.masses.data();
    float na_mass = 0.0f;
    for (int i = 0; i < n_rows; ++i) {
      const int32_t r = rows[i];
      const uint32_t code = codes[static_cast<std::size_t>(r) * ncol + f];
      if (code != 0) {
        masses[code - 1] += weights[r];
      } else {
        na_mass += weights[r];
      }
    }
    nf.na_mass = na_mass;
  }
}

template <typename Code>
void accumulate_all_masses(const Code* codes, const std::vector<HistFeature>& features,
                           const float* weights, const int32_t* rows, int n_rows,
                           int32_t n_threads, NodeHist* out) {
  const std::size_t ncol = features.size();
  for_feature_groups(static_cast<int64_t>(ncol), n_rows, n_threads,
                     [&](std::size_t begin, std::size_t end) {
                       accumulate_masses(codes, ncol, weights, rows, n_rows, begin, end, out);
                     });
}

}  // namespace

void TrainHist::build_hist(const std::vector<float>& values, const int32_t* rows, int n_rows,
                           NodeHist* out, int32_t n_threads) const {
  if (!has_shape_of(*out, *this)) out->init(*this);
  switch (row_bins.width) {
    case 1:
      accumulate_features(row_bins.codes8.data(), features, values, rows, n_rows, n_threads, out);
      break;
    case 2:
      accumulate_features(row_bins.codes16.data(), features, values, rows, n_rows, n_threads, out);
      break;
    default:
      accumulate_features(row_bins.codes32.data(), features, values, rows, n_rows, n_threads, out);
      break;
  }
  if (weights == nullptr) return;
  switch (row_bins.width) {
    case 1:
      accumulate_all_masses(row_bins.codes8.data(), features, weights, rows, n_rows, n_threads, out);
      break;
    case 2:
      accumulate_all_masses(row_bins.codes16.data(), features, weights, rows, n_rows, n_threads,
                            out);
      break;
    default:
      accumulate_all_masses(row_bins.codes32.data(), features, weights, rows, n_rows, n_threads,
                            out);
      break;
  }
}

void TrainHist::subtract_hist(const NodeHist& parent, NodeHist* child) const {
  // `parent` must be shaped for this binning (the grower's histograms are).
  if (!has_shape_of(*child, *this)) child->init(*this);
  for (int32_t f = 0; f < ncol; ++f) {
    const int32_t nb = features[f].n_bins;
    NodeHistFeature& c = child->features[f];
    if (nb <= 0) {
      c.n_bins = 0;
      c.na_count = 0;
      c.na_sum = 0.0f;
      c.na_sq_sum = 0.0f;
      c.masses.clear();
      c.na_mass = 0.0f;
      continue;
    }
    const NodeHistFeature& p = parent.features[f];
    c.n_bins = nb;
    for (int32_t j = 0; j < nb; ++j) {
      c.counts[j] = p.counts[j] - c.counts[j];
      c.sums[j] = p.sums[j] - c.sums[j];
      c.sq_sums[j] = p.sq_sums[j] - c.sq_sums[j];
    }
    c.na_count = p.na_count - c.na_count;
    c.na_sum = p.na_sum - c.na_sum;
    c.na_sq_sum = p.na_sq_sum - c.na_sq_sum;
    if (p.masses.size() == static_cast<std::size_t>(nb) && c.masses.size() == p.masses.size()) {
      for (int32_t j = 0; j < nb; ++j) c.masses[j] = p.masses[j] - c.masses[j];
      c.na_mass = p.na_mass - c.na_mass;
    } else {
      c.masses.clear();
      c.na_mass = 0.0f;
    }
  }
}
