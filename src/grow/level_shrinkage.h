// Shrinkage of a categorical feature's level means toward the node's mean
// before its levels are ordered and its splits scored. With few rows per
// level the raw means of pure-noise levels spread out by chance, and the best
// prefix of their order beats real splits; shrunk in proportion to how little
// the levels' spread exceeds what noise alone would give, they stay near the
// node's mean and their splits gain little.
#pragma once

#include <cstdint>
#include <vector>

#include "grow/NodeHist.h"

struct BinTotals;

// Fills `key` (mean used for ordering) and `shrunk_sum` (count x key) for the
// `occupied` bins of `nf`, indexed by bin. The prior weight of every level, in
// rows, is `smoothing` times the within-level variance over the between-level
// variance, both estimated from the node's histogram (one-way random-effects
// analysis of variance); a level of n rows keeps the share n / (n + prior) of
// its deviation. Deviations are taken from the precision-weighted mean, so the
// shrunk sums still add up to the node's sum. Returns false when the levels
// vary no more than noise would make them (every level would shrink to the
// node's mean, leaving no split to gain from).
bool shrink_levels(const NodeHistFeature& nf, const std::vector<int32_t>& occupied,
                   const BinTotals& total, float smoothing, std::vector<float>& key,
                   std::vector<float>& shrunk_sum);
