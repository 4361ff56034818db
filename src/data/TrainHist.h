// Binning of the training features: every row gets a bin index per feature
// (-1 when missing), numeric features also keep the value range of each bin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "data/RMatrix.h"

struct NodeHist;
struct Two_Values;

struct HistFeature {
  int32_t n_bins = 0;              // 0: the feature cannot be split on
  // Numeric features: bin t holds the values v with cuts[t - 1] < v <=
  // cuts[t] (n_bins - 1 cuts; the last bin everything above the last cut).
  std::vector<float> cuts;
  std::vector<float> bin_min;      // numeric features: smallest value in each bin
  std::vector<float> bin_max;      // numeric features: largest value in each bin
  // Numeric features: whether a value is a NaN other than R's NA. Binning
  // counts such a value as missing, routing by value sends it right.
  bool has_plain_nan = false;
};

// Every row's bin codes side by side (row r's at r * ncol + f), each stored
// as bin + 1 (0 for missing) in the narrowest unsigned type that holds every
// code. A node histogram then reads a row's codes from one cache line
// instead of one line per feature, and they are the only copy of the bins:
// the partition and the routing of training rows read them too.
struct RowBins {
  int32_t width = 0;  // bytes per code: 1, 2 or 4
  std::vector<uint8_t> codes8;
  std::vector<uint16_t> codes16;
  std::vector<uint32_t> codes32;

  // The code of row r in feature f, with ncol features.
  uint32_t code(std::size_t r, std::size_t ncol, std::size_t f) const {
    const std::size_t at = r * ncol + f;
    return width == 1 ? codes8[at] : width == 2 ? codes16[at] : codes32[at];
  }
};

// The cut values of one numeric feature chosen elsewhere (for a fit whose
// rows are spread over several processes): a value goes to the lowest bin
// whose cut is at or above it, values above every cut to the last bin.
// Without `any` value anywhere the feature has no bins.
struct Feature_Cuts {
  bool any = false;
  std::vector<float> cuts;  // strictly increasing
};

class TrainHist {
 public:
  int32_t nrow = 0;
  int32_t ncol = 0;
  int32_t max_bins = 256;
  std::vector<HistFeature> features;
  RowBins row_bins;
  // Case weights of the rows (borrowed from the data matrix), or null: with
  // them a node histogram also sums each bin's weights.
  const float* weights = nullptr;

  TrainHist() = default;
  // Bins every column of `X`, columns shared out over up to `n_threads` threads.
  TrainHist(const RMatrix& X, int max_bins, int32_t n_threads = 1);
  // The same with the numeric features cut at `cuts` (one entry per column;
  // categorical columns' entries are not read) instead of at their own
  // quantiles.
  TrainHist(const RMatrix& X, int max_bins, int32_t n_threads,
            const std::vector<Feature_Cuts>& cuts);

  // Bin of row r in feature f: 0 .. n_bins - 1, or -1 for missing.
  int32_t bin(int32_t f, int32_t r) const {
    return static_cast<int32_t>(row_bins.code(static_cast<std::size_t>(r),
                                              static_cast<std::size_t>(ncol),
                                              static_cast<std::size_t>(f))) - 1;
  }

  // Node statistics of `rows[0 .. n_rows-1]` over every feature (node_hist.cpp),
  // on up to `n_threads` threads.
  void build_hist(const std::vector<float>& values, const int32_t* rows, int n_rows,
                  NodeHist* out, int32_t n_threads = 1) const;
  // Turns `child` (some of parent's rows) into the histogram of the other rows.
  void subtract_hist(const NodeHist& parent, NodeHist* child) const;

  // The same two with exact sums (exact_hist.cpp): every row's value is
  // `two.high` or `two.low`, each cell counts its rows of the higher one, and
  // its sums are formed from its counts (form_exact_sums). The fit has no
  // case weights.
  void build_exact_hist(const std::vector<float>& values, const Two_Values& two,
                        const int32_t* rows, int n_rows, NodeHist* out,
                        int32_t n_threads = 1) const;
  void subtract_exact_hist(const NodeHist& parent, const Two_Values& two, NodeHist* child) const;

 private:
  TrainHist(const RMatrix& X, int max_bins, int32_t n_threads,
            const std::vector<Feature_Cuts>* cuts);
};
