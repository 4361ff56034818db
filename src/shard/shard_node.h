// What the growth of a tree over shards adds at a node: its histogram is
// summed over the shards as soon as it is built, so every shard searches the
// same statistics, chooses the same split and knows the sizes of both
// children; each shard partitions only its own rows.
#pragma once

#include <cstdint>
#include <vector>

#include "grow/BestSplit.h"
#include "grow/NodeHist.h"
#include "shard/Shard.h"

// Replaces `hist` (of this shard's rows of a node) by the histogram of the
// node's rows on all shards: every cell summed in rank order.
void shard_sum_hist(const Shard_Collective& collective, NodeHist* hist);

// shard_sum_hist for a histogram of exact sums: each cell's two counts are
// summed, which is exact, and its sums formed from them again, so the result
// is the histogram of the node's rows on all shards in one process.
void shard_sum_exact_hist(const Shard_Collective& collective, const Two_Values& two,
                          NodeHist* hist);

// The mean working value of a node's rows on all shards, as grow_node takes it
// from a summed histogram, and their number in *node_rows. A node whose
// features all lack bins has no histogram to read; its rows here
// (rows[0 .. n_rows-1]) are summed in order, and the shards' sums in rank
// order.
float shard_node_mean(const Shard_Collective& collective, const NodeHist& node_hist,
                      const std::vector<float>& values, const int32_t* rows, int32_t n_rows,
                      int64_t* node_rows);

// The rows of all shards that `split` sends left, from the summed histogram
// of its feature: the same count a partition of all rows together gives.
int64_t shard_rows_left(const BestSplit& split, const NodeHistFeature& nf);

// Replaces every node's cover (the rows of this shard's sample that reached
// it) by that of the sample of all shards. Without case weights a cover is a
// count of rows, so the sum is exact and the same on every shard.
void shard_sum_covers(const Shard_Collective& collective, std::vector<double>* cover);
