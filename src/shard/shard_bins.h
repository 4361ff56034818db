// The binning of a fit spread over shards: every shard cuts its numeric
// features at the same values, the ones the binning of all rows together
// would choose, and the bins' value ranges cover the values of all shards.
#pragma once

#include <cstdint>
#include <vector>

#include "data/RMatrix.h"
#include "data/TrainHist.h"
#include "shard/Shard.h"

// The cuts TrainHist would choose for every numeric column of the rows of all
// shards together (categorical entries stay empty). A column's cuts are the
// values of ranks floor(j n / max_bins) - 1 among its n values, j = 1 ..
// max_bins - 1, where one of them is below the largest value, each kept when
// above the one before: so only those order statistics are needed, and they
// are selected across the shards without gathering the values.
std::vector<Feature_Cuts> shard_cuts(const Shard_Collective& collective, const RMatrix& X,
                                     int max_bins, int32_t n_threads);

// This shard's binning of X at the agreed (or handed-in) cuts, with every
// bin's range taken over all shards.
TrainHist shard_train_hist(const Shard& shard, const RMatrix& X, int max_bins,
                           int32_t n_threads);
