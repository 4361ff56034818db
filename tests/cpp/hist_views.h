// A node histogram feature's bins as plain vectors, and a feature made from
// them, so tests can state whole histograms at once.
#pragma once

#include <cstdint>
#include <vector>

#include "grow/NodeHist.h"

inline std::vector<int32_t> counts_of(const NodeHistFeature& nf) {
  std::vector<int32_t> out;
  for (int32_t b = 0; b < nf.n_bins; ++b) out.push_back(nf.bin(b).count);
  return out;
}

inline std::vector<float> sums_of(const NodeHistFeature& nf) {
  std::vector<float> out;
  for (int32_t b = 0; b < nf.n_bins; ++b) out.push_back(nf.bin(b).sum);
  return out;
}

inline std::vector<float> sq_sums_of(const NodeHistFeature& nf) {
  std::vector<float> out;
  for (int32_t b = 0; b < nf.n_bins; ++b) out.push_back(nf.bin(b).sq_sum);
  return out;
}

// A feature whose bins hold the given statistics and no missing rows.
inline NodeHistFeature feature_of(const std::vector<int32_t>& counts,
                                  const std::vector<float>& sums,
                                  const std::vector<float>& sq_sums) {
  NodeHistFeature nf;
  nf.n_bins = static_cast<int32_t>(counts.size());
  nf.cells.assign(counts.size() + 1, HistBin());
  for (int32_t b = 0; b < nf.n_bins; ++b) {
    nf.bin(b).count = counts[b];
    nf.bin(b).sum = sums[b];
    nf.bin(b).sq_sum = sq_sums[b];
  }
  return nf;
}
