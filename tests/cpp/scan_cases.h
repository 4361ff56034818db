// What the scans' tests against plain walks share: random histograms of one
// numeric feature with few rows per bin (working values in {-1, 0, 1, 2} give
// few distinct sums, so ties happen, and empty bins and missing rows occur),
// and the walk's choice, compared with the scan's bit for bit.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "data/TrainHist.h"
#include "grow/BestSplit.h"
#include "grow/NodeHist.h"

// The cut a plain walk chose: the first strictly best one it met.
struct Expected {
  bool found = false;
  float score = 0.0f;
  bool na_left = true;
  int32_t split_bin = -1;

  void offer(float s, bool left, int32_t bin) {
    if (found && !(s < score)) return;
    found = true;
    score = s;
    na_left = left;
    split_bin = bin;
  }
};

// Whether the scan's split is the walk's, bit for bit; false when neither
// found one.
inline bool expect_same_split(const BestSplit& got, const Expected& want, int32_t feature,
                              int trial) {
  EXPECT_EQ(got.found, want.found) << "trial " << trial;
  if (!want.found || !got.found) return false;
  EXPECT_EQ(std::memcmp(&got.score, &want.score, sizeof(float)), 0) << "trial " << trial;
  EXPECT_EQ(got.na_left, want.na_left) << "trial " << trial;
  EXPECT_EQ(got.split_bin, want.split_bin) << "trial " << trial;
  EXPECT_EQ(got.feature, feature);
  return true;
}

struct Random_Hist {
  HistFeature hf;
  NodeHistFeature nf;
};

inline Random_Hist random_hist(std::mt19937& rng, bool weighted, bool with_missing,
                               bool residue = false) {
  Random_Hist out;
  const int32_t n_bins = 2 + static_cast<int32_t>(rng() % 12);
  out.hf.n_bins = n_bins;
  out.nf.n_bins = n_bins;
  out.nf.has_mass = weighted;
  out.nf.cells.assign(static_cast<std::size_t>(n_bins) + 1, HistBin());
  for (int32_t j = 0; j <= n_bins; ++j) {
    HistBin& c = out.nf.cells[j];
    if (j == 0 && !with_missing) continue;
    c.count = static_cast<int32_t>(rng() % 4);
    for (int32_t r = 0; r < c.count; ++r) {
      const float v = static_cast<float>(static_cast<int>(rng() % 4) - 1);
      c.sum += v;
      c.sq_sum += v * v;
      if (weighted) c.mass += static_cast<float>(1 + rng() % 2);
    }
    // An empty bin may keep a rounding residue after a subtraction.
    if (residue && c.count == 0 && rng() % 3 == 0) c.sum = -0.5f;
  }
  for (int32_t b = 0; b < n_bins; ++b) {
    out.hf.bin_min.push_back(static_cast<float>(2 * b));
    out.hf.bin_max.push_back(static_cast<float>(2 * b + 1));
  }
  return out;
}
