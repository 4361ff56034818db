// Count, sum and sum of squares of a node's working values per feature and
// bin; rows with a missing bin code are summed apart.
#pragma once

#include <cstdint>
#include <vector>

#include "data/TrainHist.h"

struct NodeHistFeature {
  int32_t n_bins = 0;
  std::vector<int32_t> counts;
  std::vector<float> sums;
  std::vector<float> sq_sums;
  int32_t na_count = 0;
  float na_sum = 0.0f;
  float na_sq_sum = 0.0f;
  // With case weights only: the sum of the rows' weights per bin and over the
  // missing-code rows, which the split score divides by instead of counts.
  std::vector<float> masses;
  float na_mass = 0.0f;
};

struct NodeHist {
  int32_t n_features = 0;
  std::vector<NodeHistFeature> features;

  // Shapes the histogram after `hist` and zeroes it, reusing storage.
  void init(const TrainHist& hist);
};
