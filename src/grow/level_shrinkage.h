// Shrinkage of a categorical feature's level means toward the node's mean
// before its levels are ordered and its splits scored. With few rows per
// level the raw means of pure-noise levels spread out by chance, and the best
// prefix of their order beats real splits; shrunk in proportion to how little
// the levels' spread exceeds what noise alone would give, they stay near the
// node's mean and their splits gain little.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "grow/NodeHist.h"

struct BinTotals;

// No level effect: every level shrinks all the way to the node's mean.
constexpr double kNoLevelEffect = std::numeric_limits<double>::infinity();

// The prior weight of a level, in rows: `smoothing` times the within-level
// variance over the between-level variance, both estimated from the
// histogram `nf` (one-way random-effects analysis of variance of its
// `occupied` bins, with totals `total`). kNoLevelEffect when the levels vary
// no more than noise would make them.
double level_prior(const NodeHistFeature& nf, const std::vector<int32_t>& occupied,
                   const BinTotals& total, float smoothing);

// The prior of every categorical feature (nonzero `categorical` entry) from
// the histogram of a fit's first tree's root, where its levels keep on
// average at least half of their deviation (n / (n + prior) >= 1/2);
// kNoLevelEffect for the others. The root sees the most rows a node ever
// does, so the test has its most power there; a deep node's own estimate
// often cannot tell a real level effect from noise.
void fit_level_priors(const NodeHist& root, const std::vector<int32_t>& categorical,
                      float smoothing, std::vector<double>& priors);

// Fills `key` (mean used for ordering) and `shrunk_sum` (count x key) for the
// `occupied` bins of `nf`, indexed by bin. The prior is the smaller of the
// node's own estimate and `fit_prior` (the feature's from fit_level_priors),
// so a level effect either shows in the node or was established at the
// first root; a level of n rows keeps the share n / (n + prior) of its
// deviation. Deviations are taken from the precision-weighted mean, so the
// shrunk sums still add up to the node's sum. Returns false when neither
// shows a level effect (every level would shrink to the node's mean, leaving
// no split to gain from).
bool shrink_levels(const NodeHistFeature& nf, const std::vector<int32_t>& occupied,
                   const BinTotals& total, float smoothing, double fit_prior,
                   std::vector<float>& key, std::vector<float>& shrunk_sum);
