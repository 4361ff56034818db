/*
 * Turns one shard's view of a tree node into that of all shards: numbers are packed into a flat
 * buffer, summed by a collective step and written back in place. A histogram must be summed before
 * shard_node_mean or shard_rows_left reads it, since both take row counts straight from its cells.
 * Each process has to make these calls for the same node with the same features and cells, or the
 * buffers would not line up.
 */
#include "shard/shard_node.h"

#include <cstddef>

#include "boost/split_rule.h"
#include "data/category_code.h"

void shard_sum_hist(const Shard_Collective& collective, NodeHist* hist) {
  // One message for the whole histogram: the features' cells side by side.
  thread_local std::vector<HistBin> packed;
  std::size_t n = 0;
  for (const NodeHistFeature& nf : hist->features) n += nf.cells.size();
  // The buffer outlives the call and resizing does not clear it; the copies below overwrite all n
  // cells, so nothing of an earlier node enters the sum.
  packed.resize(n);
  std::size_t at = 0;
  for (const NodeHistFeature& nf : hist->features) {
    std::copy(nf.cells.begin(), nf.cells.end(), packed.begin() + at);
    at += nf.cells.size();
  }
  collective.sum_cells(collective.context, packed.data(), static_cast<int64_t>(n),
                       kTrafficHistograms);
  at = 0;
  for (NodeHistFeature& nf : hist->features) {
    std::copy(packed.begin() + at, packed.begin() + at + nf.cells.size(), nf.cells.begin());
    at += nf.cells.size();
  }
}

void shard_sum_exact_hist(const Shard_Collective& collective, const Two_Values& two,
                          NodeHist* hist) {
  // Two counts a cell, as many bytes as the float cells take.
  thread_local std::vector<int64_t> packed;
  std::size_t n = 0;
  for (const NodeHistFeature& nf : hist->features) n += nf.cells.size();
  packed.resize(2 * n);
  std::size_t at = 0;
  for (const NodeHistFeature& nf : hist->features) {
    for (const HistBin& c : nf.cells) {
      packed[at++] = c.count;
      packed[at++] = c.n_high;
    }
  }
  collective.sum_counts(collective.context, packed.data(), static_cast<int64_t>(2 * n),
                        kTrafficHistograms);
  at = 0;
  for (NodeHistFeature& nf : hist->features) {
    for (HistBin& c : nf.cells) {
      c.count = static_cast<int32_t>(packed[at++]);
      c.n_high = static_cast<int32_t>(packed[at++]);
    }
  }
  // Has to follow the unpacking: the sums are formed from the counts, which until then cover this
  // shard alone.
  form_exact_sums(two, hist);
}

float shard_node_mean(const Shard_Collective& collective, const NodeHist& node_hist,
                      const std::vector<float>& values, const int32_t* rows, int32_t n_rows,
                      int64_t* node_rows) {
  // Every row of the node has a cell in each feature with bins, so the first
  // such feature covers them all (as in grow_node's own mean).
  for (const NodeHistFeature& nf : node_hist.features) {
    // All shards must take the same branch, because the path after the loop makes two collective
    // calls and this one makes none.
    if (nf.n_bins <= 0) continue;
    int64_t covered = 0;
    for (const HistBin& c : nf.cells) covered += c.count;
    float sum = nf.cells[0].sum;
    for (std::size_t j = 1; j < nf.cells.size(); ++j) sum += nf.cells[j].sum;
    *node_rows = covered;
    return sum / static_cast<float>(covered);
  }
  float sum = 0.0f;
  // A shard holding none of the node's rows adds 0 and still joins both sums, which the other
  // processes wait for.
  if (n_rows > 0) {
    sum = values[rows[0]];
    for (int32_t i = 1; i < n_rows; ++i) sum += values[rows[i]];
  }
  int64_t count = n_rows;
  collective.sum_floats(collective.context, &sum, 1, kTrafficOther);
  collective.sum_counts(collective.context, &count, 1, kTrafficOther);
  *node_rows = count;
  return sum / static_cast<float>(count);
}

int64_t shard_rows_left(const BestSplit& split, const NodeHistFeature& nf) {
  // With bins of 5, 3 and 2 rows, the first two going left, and 1 missing row also going left, the
  // result is 5 + 3 + 1 = 9.
  int64_t left = split.na_left ? nf.missing().count : 0;
  for (int32_t b = 0; b < nf.n_bins; ++b) {
    const bool goes_left =
        split.is_categorical
            ? code_goes_left(split.category_bits, split.n_categories, split.na_left, code_of_bin(b))
            : bin_goes_left(b, split.split_bin, split.na_left);
    if (goes_left) left += nf.bin(b).count;
  }
  return left;
}

void shard_sum_covers(const Shard_Collective& collective, std::vector<double>* cover) {
  std::vector<int64_t> counts(cover->size());
  // The cast drops fractions, so covers must be whole row counts here.
  for (std::size_t j = 0; j < counts.size(); ++j) counts[j] = static_cast<int64_t>((*cover)[j]);
  collective.sum_counts(collective.context, counts.data(), static_cast<int64_t>(counts.size()),
                        kTrafficOther);
  for (std::size_t j = 0; j < counts.size(); ++j) (*cover)[j] = static_cast<double>(counts[j]);
}
