#include <algorithm>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "data/TrainHist.h"
#include "data/parallel.h"
#include "grow/NodeHist.h"
#include "grow/hist_fill.h"

using namespace hist_fill;

void NodeHist::init(const TrainHist& hist) {
  n_features = hist.ncol;
  features.resize(hist.ncol);
  for (int32_t f = 0; f < hist.ncol; ++f) {
    NodeHistFeature& nf = features[f];
    nf.n_bins = hist.features[f].n_bins;
    nf.has_mass = false;
    // Storage is replaced (by exactly the cells needed) only when too small,
    // so refilled histograms keep their memory.
    const std::size_t want = cell_count(nf.n_bins);
    if (nf.cells.capacity() < want) {
      std::vector<HistBin>(want).swap(nf.cells);
    } else {
      nf.cells.assign(want, HistBin());
    }
  }
}

namespace {

// A row's value and squared value, added to a cell's sum and squared sum.
// The two sit side by side, so with SSE one instruction adds both; each lane
// is an ordinary single-precision addition, the same as the scalar one.
#if defined(__SSE2__)
using RowPair = __m128;
inline RowPair row_pair(float a, float b) { return _mm_setr_ps(a, b, 0.0f, 0.0f); }
inline void add_to_cell(HistBin& c, RowPair ab) {
  c.count += 1;
  __m128i* pair = reinterpret_cast<__m128i*>(&c);
  const __m128 old = _mm_castsi128_ps(_mm_loadl_epi64(pair));
  _mm_storel_epi64(pair, _mm_castps_si128(_mm_add_ps(old, ab)));
}
#else
struct RowPair {
  float a;
  float b;
};
inline RowPair row_pair(float a, float b) { return RowPair{a, b}; }
inline void add_to_cell(HistBin& c, RowPair ab) {
  c.count += 1;
  c.sum += ab.a;
  c.sq_sum += ab.b;
}
#endif

// One block of rows as the features read them: where each row's codes
// start, its value and squared value, and its case weight when the fit has
// them.
struct RowBlock {
  std::size_t offset[kRowBlock];
  float v[kRowBlock];
  float vv[kRowBlock];
  float w[kRowBlock];
  int len = 0;
};

// Adds a block of rows to four features at once, whose codes are at
// `column[j][offset[i]]` and whose cells start at `cells[j]`. A row's cell is
// its code, the missing cell included.
template <typename Code>
void add_block4(const Code* const* column, HistBin* const* cells, const RowBlock& b) {
  const Code* col0 = column[0];
  const Code* col1 = column[1];
  const Code* col2 = column[2];
  const Code* col3 = column[3];
  HistBin* cells0 = cells[0];
  HistBin* cells1 = cells[1];
  HistBin* cells2 = cells[2];
  HistBin* cells3 = cells[3];
  for (int i = 0; i < b.len; ++i) {
    const std::size_t o = b.offset[i];
    const RowPair ab = row_pair(b.v[i], b.vv[i]);
    add_to_cell(cells0[col0[o]], ab);
    add_to_cell(cells1[col1[o]], ab);
    add_to_cell(cells2[col2[o]], ab);
    add_to_cell(cells3[col3[o]], ab);
  }
}

template <typename Code>
void add_block1(const Code* column, HistBin* cells, const RowBlock& b) {
  for (int i = 0; i < b.len; ++i) {
    add_to_cell(cells[column[b.offset[i]]], row_pair(b.v[i], b.vv[i]));
  }
}

template <typename Code>
void add_masses(const Code* column, HistBin* cells, const RowBlock& b) {
  for (int i = 0; i < b.len; ++i) cells[column[b.offset[i]]].mass += b.w[i];
}

// Accumulates the rows into features [f_begin, f_end) of `out`; with
// `weights` each bin also sums its rows' weights, in the same walk, while the
// block's codes are still in cache.
template <typename Code>
void accumulate_rows(const Code* codes, const std::vector<HistFeature>& features,
                     const std::vector<float>& values, const float* weights,
                     const int32_t* rows, int n_rows, std::size_t f_begin, std::size_t f_end,
                     NodeHist* out) {
  const std::size_t ncol = features.size();
  RowBlock b;
  for (std::size_t f = f_begin; f < f_end; ++f) {
    NodeHistFeature& nf = out->features[f];
    clear_feature(features[f], &nf);
    nf.has_mass = weights != nullptr && nf.n_bins > 0;
  }
  for (int start = 0; start < n_rows; start += kRowBlock) {
    b.len = n_rows - start < kRowBlock ? n_rows - start : kRowBlock;
    for (int i = 0; i < b.len; ++i) {
      const int32_t r = rows[start + i];
      b.offset[i] = static_cast<std::size_t>(r) * ncol;
      b.v[i] = values[r];
      b.vv[i] = b.v[i] * b.v[i];
    }
    if (weights != nullptr) {
      for (int i = 0; i < b.len; ++i) b.w[i] = weights[rows[start + i]];
    }
    // Rows come in sample order, so each row's codes and value are a cache
    // miss; asking for the next block's now lets the memory fetch them while
    // this block is summed.
    const int next = start + kRowBlock;
    const int ahead = n_rows - next < kRowBlock ? n_rows - next : kRowBlock;
    for (int i = 0; i < ahead; ++i) {
      const int32_t r = rows[next + i];
      const Code* row_codes = codes + static_cast<std::size_t>(r) * ncol;
      // A row's codes may straddle two cache lines.
      __builtin_prefetch(row_codes + f_begin);
      __builtin_prefetch(row_codes + f_end - 1);
      __builtin_prefetch(&values[r]);
      if (weights != nullptr) __builtin_prefetch(&weights[r]);
    }
    // Features without bins keep zero statistics whatever their codes.
    const Code* column[kFeatureGroup];
    HistBin* cells[kFeatureGroup];
    int g = 0;
    for (std::size_t f = f_begin; f < f_end; ++f) {
      NodeHistFeature& nf = out->features[f];
      if (nf.n_bins <= 0) continue;
      column[g] = codes + f;
      cells[g] = nf.cells.data();
      if (++g == kFeatureGroup) {
        add_block4(column, cells, b);
        g = 0;
      }
    }
    for (int j = 0; j < g; ++j) add_block1(column[j], cells[j], b);
    if (weights == nullptr) continue;
    for (std::size_t f = f_begin; f < f_end; ++f) {
      NodeHistFeature& nf = out->features[f];
      if (nf.n_bins > 0) add_masses(codes + f, nf.cells.data(), b);
    }
  }
}


template <typename Code>
void accumulate_features(const Code* codes, const std::vector<HistFeature>& features,
                         const std::vector<float>& values, const float* weights,
                         const int32_t* rows, int n_rows, int32_t n_threads, NodeHist* out) {
  for_feature_groups(static_cast<int64_t>(features.size()), n_rows, n_threads,
                     [&](std::size_t begin, std::size_t end) {
                       accumulate_rows(codes, features, values, weights, rows, n_rows, begin, end,
                                       out);
                     });
}

}  // namespace

void TrainHist::build_hist(const std::vector<float>& values, const int32_t* rows, int n_rows,
                           NodeHist* out, int32_t n_threads) const {
  if (!has_shape_of(*out, *this)) out->init(*this);
  switch (row_bins.width) {
    case 1:
      accumulate_features(row_bins.codes8.data(), features, values, weights, rows, n_rows,
                          n_threads, out);
      break;
    case 2:
      accumulate_features(row_bins.codes16.data(), features, values, weights, rows, n_rows,
                          n_threads, out);
      break;
    default:
      accumulate_features(row_bins.codes32.data(), features, values, weights, rows, n_rows,
                          n_threads, out);
      break;
  }
}

namespace {

// cells[j] = parent[j] - cells[j] for the n cells, field by field. With SSE
// the three float fields are subtracted in one instruction (each lane an
// ordinary single-precision subtraction) and the count as an integer; the
// count's lane is masked to 0 first, since small integers read as floats are
// subnormal, which costs some processors a slow assist.
void subtract_cells(const HistBin* parent, HistBin* cells, std::size_t n) {
#if defined(__SSE2__)
  const __m128 floats = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, 0, -1));
#endif
  for (std::size_t j = 0; j < n; ++j) {
#if defined(__SSE2__)
    const __m128 p = _mm_and_ps(_mm_load_ps(&parent[j].sum), floats);
    const __m128 c = _mm_and_ps(_mm_load_ps(&cells[j].sum), floats);
    const int32_t count = parent[j].count - cells[j].count;
    _mm_store_ps(&cells[j].sum, _mm_sub_ps(p, c));
    cells[j].count = count;
#else
    cells[j].count = parent[j].count - cells[j].count;
    cells[j].sum = parent[j].sum - cells[j].sum;
    cells[j].sq_sum = parent[j].sq_sum - cells[j].sq_sum;
    cells[j].mass = parent[j].mass - cells[j].mass;
#endif
  }
}

}  // namespace

void TrainHist::subtract_hist(const NodeHist& parent, NodeHist* child) const {
  // `parent` must be shaped for this binning (the grower's histograms are).
  if (!has_shape_of(*child, *this)) child->init(*this);
  for (int32_t f = 0; f < ncol; ++f) {
    const int32_t nb = features[f].n_bins;
    NodeHistFeature& c = child->features[f];
    if (nb <= 0) {
      c.n_bins = 0;
      c.has_mass = false;
      c.cells[0] = HistBin();
      continue;
    }
    const NodeHistFeature& p = parent.features[f];
    c.n_bins = nb;
    // Unweighted cells hold mass 0, so the masses can be subtracted with the
    // rest; they mean something only when both sides summed them.
    const bool masses = p.has_mass && c.has_mass;
    subtract_cells(p.cells.data(), c.cells.data(), cell_count(nb));
    if (!masses && (p.has_mass || c.has_mass)) {
      for (HistBin& cell : c.cells) cell.mass = 0.0f;
    }
    c.has_mass = masses;
  }
}
