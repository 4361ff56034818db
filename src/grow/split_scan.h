// The pieces of a node's split search: the per-feature scans, which offer
// their best candidate to `best`, and the partition of the node's rows.
#pragma once

#include <cstdint>

#include "data/TrainHist.h"
#include "grow/BestSplit.h"
#include "grow/NodeHist.h"
#include "grow/SplitScratch.h"
#include "grow/level_shrinkage.h"

// Cuts between occupied bins of numeric feature `f`, scanned in bin order.
void scan_numeric(int32_t f, const HistFeature& hf, const NodeHistFeature& nf,
                  int32_t min_node_size, SplitScratch& scratch, BestSplit* best);

// scan_numeric for a feature under a monotone constraint: a cut is taken
// only where the mean working value (the gradient) of the rows going left is
// at least that of the rows going right for `direction` 1, and at most for
// -1, the missing rows counted on the side they would go to. The working
// value falls where the fitted value should rise, so a direction of 1 keeps
// the rows above the cut from asking for a lower value than those below.
void scan_numeric_monotone(int32_t f, const HistFeature& hf, const NodeHistFeature& nf,
                           int32_t min_node_size, int8_t direction, SplitScratch& scratch,
                           BestSplit* best);

// Prefixes of the occupied categories of feature `f` ordered by mean value.
// A positive `category_smoothing` orders and scores them by shrunk means
// (grow/level_shrinkage.h), with `fit_prior` the feature's prior from the
// fit's first root; 0 uses the raw means.
void scan_categorical(int32_t f, const NodeHistFeature& nf, int32_t min_node_size,
                      SplitScratch& scratch, BestSplit* best, float category_smoothing = 0.0f,
                      double fit_prior = kNoLevelEffect);

// Reorders rows[0 .. n_rows-1] so that the rows going left under `split`
// come first; returns their number. The rows' codes are read from the
// binning's row codes (`hist`). Large nodes are shared out over up to
// `n_threads` threads, with the same resulting order.
int32_t partition_rows(const BestSplit& split, const TrainHist& hist, int32_t* rows,
                       int32_t n_rows, int32_t n_threads = 1);
