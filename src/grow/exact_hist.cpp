/*
 * Builds a node's histogram for responses that take two values by counting in integers. Each cell
 * first gets its row count and how many of those rows hold the higher value; the float sums are
 * then formed from these two counts alone, so they do not depend on the order rows were added in.
 * A node is either counted from its rows or obtained as parent minus sibling, and both ways end in
 * the same step that forms the sums. Subtraction works in place: the histogram passed in must
 * still hold the sibling's counts.
 */
#include <cstddef>
#include <stdexcept>

#include "data/TrainHist.h"
#include "grow/NodeHist.h"
#include "grow/hist_fill.h"

using namespace hist_fill;

namespace {

// One block of rows as the features read them: where each row's codes start
// and whether its value is the higher one (1) or not (0).
struct CountBlock {
  // Row index times the number of features, so adding a feature's column pointer reaches its code:
  // with 20 features, row 3 starts at 60 and feature 5 is at 65.
  std::size_t offset[kRowBlock];
  int32_t high[kRowBlock];
  int len = 0;
};

inline void count_in_cell(HistBin& c, int32_t high) {
  c.count += 1;
  c.n_high += high;
}

template <typename Code>
void count_block4(const Code* const* column, HistBin* const* cells, const CountBlock& b) {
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
    const int32_t h = b.high[i];
    count_in_cell(cells0[col0[o]], h);
    count_in_cell(cells1[col1[o]], h);
    count_in_cell(cells2[col2[o]], h);
    count_in_cell(cells3[col3[o]], h);
  }
}

template <typename Code>
void count_block1(const Code* column, HistBin* cells, const CountBlock& b) {
  for (int i = 0; i < b.len; ++i) count_in_cell(cells[column[b.offset[i]]], b.high[i]);
}

// The counts of the rows in features [f_begin, f_end) of `out`, in the blocks
// and feature groups of the float histogram's fill.
template <typename Code>
void count_rows(const Code* codes, const std::vector<HistFeature>& features,
                const std::vector<float>& values, float high, const int32_t* rows, int n_rows,
                std::size_t f_begin, std::size_t f_end, NodeHist* out) {
  const std::size_t ncol = features.size();
  CountBlock b;
  // Counting only adds, so the range is zeroed first; this also sets the n_bins tested below.
  for (std::size_t f = f_begin; f < f_end; ++f) clear_feature(features[f], &out->features[f]);
  for (int start = 0; start < n_rows; start += kRowBlock) {
    b.len = n_rows - start < kRowBlock ? n_rows - start : kRowBlock;
    for (int i = 0; i < b.len; ++i) {
      const int32_t r = rows[start + i];
      b.offset[i] = static_cast<std::size_t>(r) * ncol;
      // Anything not equal to `high` counts as the low value, so `values` may hold only the two.
      b.high[i] = values[r] == high ? 1 : 0;
    }
    // Prefetches the next block's rows. With 300 rows the first pass has ahead = 44; in the last
    // pass it is negative and the loop does not run.
    const int next = start + kRowBlock;
    const int ahead = n_rows - next < kRowBlock ? n_rows - next : kRowBlock;
    for (int i = 0; i < ahead; ++i) {
      const int32_t r = rows[next + i];
      const Code* row_codes = codes + static_cast<std::size_t>(r) * ncol;
      __builtin_prefetch(row_codes + f_begin);
      __builtin_prefetch(row_codes + f_end - 1);
      __builtin_prefetch(&values[r]);
    }
    const Code* column[kFeatureGroup];
    HistBin* cells[kFeatureGroup];
    int g = 0;
    for (std::size_t f = f_begin; f < f_end; ++f) {
      NodeHistFeature& nf = out->features[f];
      // A feature without bins keeps its single cell at zero.
      if (nf.n_bins <= 0) continue;
      column[g] = codes + f;
      cells[g] = nf.cells.data();
      if (++g == kFeatureGroup) {
        count_block4(column, cells, b);
        g = 0;
      }
    }
    // The up to three features left over from the groups of four: 10 features with bins make two
    // groups and two single walks.
    for (int j = 0; j < g; ++j) count_block1(column[j], cells[j], b);
  }
}

template <typename Code>
void count_features(const Code* codes, const std::vector<HistFeature>& features,
                    const std::vector<float>& values, float high, const int32_t* rows, int n_rows,
                    int32_t n_threads, NodeHist* out) {
  // Each thread writes only its own features' cells, so the counts need no locking.
  for_feature_groups(static_cast<int64_t>(features.size()), n_rows, n_threads,
                     [&](std::size_t begin, std::size_t end) {
                       count_rows(codes, features, values, high, rows, n_rows, begin, end, out);
                     });
}

}  // namespace

void form_exact_sums(const Two_Values& two, NodeHist* hist) {
  const double high = two.high;
  const double low = two.low;
  const double high_sq = two.high * two.high;
  const double low_sq = two.low * two.low;
  for (NodeHistFeature& nf : hist->features) {
    for (HistBin& c : nf.cells) {
      // Worked in double and rounded to float once per sum. With high 3, low 1, count 5 and n_high
      // 2, sum is 2*3 + 3*1 = 9 and sq_sum is 2*9 + 3*1 = 21.
      const double n_high = c.n_high;
      const double n_low = static_cast<double>(c.count) - n_high;
      c.sum = static_cast<float>(n_high * high + n_low * low);
      c.sq_sum = static_cast<float>(n_high * high_sq + n_low * low_sq);
    }
  }
}

void TrainHist::build_exact_hist(const std::vector<float>& values, const Two_Values& two,
                                 const int32_t* rows, int n_rows, NodeHist* out,
                                 int32_t n_threads) const {
  // A cell's two counts cannot reflect rows of unequal weight.
  if (weights != nullptr) {
    throw std::invalid_argument("exact histogram sums need a fit without case weights");
  }
  if (!has_shape_of(*out, *this)) out->init(*this);
  switch (row_bins.width) {
    case 1:
      count_features(row_bins.codes8.data(), features, values, two.high, rows, n_rows,
                     n_threads, out);
      break;
    case 2:
      count_features(row_bins.codes16.data(), features, values, two.high, rows, n_rows,
                     n_threads, out);
      break;
    default:
      count_features(row_bins.codes32.data(), features, values, two.high, rows, n_rows,
                     n_threads, out);
      break;
  }
  form_exact_sums(two, out);
}

void TrainHist::subtract_exact_hist(const NodeHist& parent, const Two_Values& two,
                                    NodeHist* child) const {
  // `parent` must be shaped for this binning (the grower's histograms are).
  if (!has_shape_of(*child, *this)) child->init(*this);
  for (int32_t f = 0; f < ncol; ++f) {
    NodeHistFeature& c = child->features[f];
    c.n_bins = features[f].n_bins;
    c.has_mass = false;
    if (c.n_bins <= 0) {
      // Matches what counting leaves for a feature without bins.
      c.cells[0] = HistBin();
      continue;
    }
    const std::vector<HistBin>& p = parent.features[f].cells;
    for (std::size_t j = 0; j < c.cells.size(); ++j) {
      // Integer differences leave no residue, so a bin emptied by the subtraction has count 0 and
      // sums of exactly zero. Parent 10 rows with 4 high, minus sibling 3 with 1, gives 7 with 3.
      c.cells[j].count = p[j].count - c.cells[j].count;
      c.cells[j].n_high = p[j].n_high - c.cells[j].n_high;
    }
  }
  form_exact_sums(two, child);
}
