// Count, sum and sum of squares of a node's working values per feature and
// bin; rows with a missing bin code are summed apart.
#pragma once

#include <cstdint>
#include <vector>

#include "data/TrainHist.h"

// One bin's statistics side by side, so that adding a row to a bin touches
// one 16-byte cell (never split across cache lines) instead of one element in
// each of three arrays.
struct alignas(16) HistBin {
  float sum = 0.0f;
  float sq_sum = 0.0f;
  int32_t count = 0;
  union {
    float mass = 0.0f;  // sum of the rows' case weights; stays 0 without them
    // In a histogram of exact sums (which has no case weights): how many of
    // the cell's rows hold the higher of the two working values.
    int32_t n_high;
  };
};
static_assert(sizeof(HistBin) == 16, "a histogram cell is four 4-byte fields");

// `cells[0]` holds the rows whose bin code is missing and `cells[b + 1]` bin
// b, so a row's cell is its packed code (bin + 1, 0 for missing) and filling
// needs no branch. A feature with no bins keeps the missing cell only, at 0.
struct NodeHistFeature {
  int32_t n_bins = 0;
  // With case weights: each cell's `mass` is summed, and the split score
  // divides by it instead of the row count.
  bool has_mass = false;
  std::vector<HistBin> cells = std::vector<HistBin>(1);

  const HistBin& bin(int32_t b) const { return cells[static_cast<std::size_t>(b) + 1]; }
  HistBin& bin(int32_t b) { return cells[static_cast<std::size_t>(b) + 1]; }
  const HistBin& missing() const { return cells[0]; }
  HistBin& missing() { return cells[0]; }
};

// The two working values every row of an unweighted quantile fit takes: a
// level's pinball gradient, `high` (1 - tau) where the prediction is above the
// response, `low` (-tau) elsewhere. A histogram of exact sums counts each
// cell's rows of the higher value, an integer that is the same whatever order
// the rows are added in, and forms the cell's sums from its two counts; so the
// same rows give the same bits however they were split up (over threads,
// over processes, by subtracting a sibling) and added together.
struct Two_Values {
  float high = 0.0f;
  float low = 0.0f;
};

struct NodeHist {
  int32_t n_features = 0;
  std::vector<NodeHistFeature> features;

  // Shapes the histogram after `hist` and zeroes it, reusing storage.
  void init(const TrainHist& hist);
};

// Sets every cell's sum and squared sum from its two counts: `n_high` rows of
// `two.high` and the others of `two.low`, each squared in single precision as
// a float histogram squares it, summed in double and rounded once.
void form_exact_sums(const Two_Values& two, NodeHist* hist);
