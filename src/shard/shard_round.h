// The steps of a boosting round over shards that read the rows of all
// shards: the sample, the starting quantiles, the leaf quantiles and the
// losses. Each is the one-process step applied to the rows of all shards
// together; only counts and sums travel.
#pragma once

#include <cstdint>
#include <vector>

#include "boost/Boosting_Model.h"
#include "boost/Tree.h"
#include "shard/Shard.h"

// Draws the round's permutation of all shards' rows (the same draws as a
// one-process fit of those rows) and keeps, in `model.inbag`, this shard's
// rows among the sampled positions in their shuffled order. Returns the size
// of the sample over all shards.
int64_t shard_draw_sample(Boosting_Model& model);

// The type-7 quantiles at `levels` of the values y of all shards together
// (NaN for every level when no shard has a value).
std::vector<float> shard_type7_quantiles(const Shard_Collective& collective,
                                         const std::vector<float>& y,
                                         const std::vector<float>& levels);

// fit_leaves over shards: every leaf that holds sampled rows on any shard gets
// its K values, each the order statistic fit_leaves takes from the leaf's
// scaled residuals on all shards together. Every sampled row takes part (no
// leaf budget).
void fit_shard_leaves(Boosting_Model& model, Tree& tree, const std::vector<int32_t>& leaf_of_row);

// The mean pinball loss per level of the rows of all shards: each shard's sum
// over its rows in order, the sums added in rank order, over n_all rows.
void shard_pinball_loss(const Shard& shard, const std::vector<float>& y,
                        const std::vector<float>& pred, const std::vector<float>& targets,
                        std::vector<float>& out, int64_t n_all, int32_t n_threads);
