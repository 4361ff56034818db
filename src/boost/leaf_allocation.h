// How a tree's row budget for leaf quantiles is shared among its leaves.
#pragma once

#include <cstdint>
#include <vector>

// Rows each node may use, given the sample positions that ended in it: a
// node's share of `budget` rounded down (at least one row, at most all of
// its rows), then one more row for the largest fractions (earlier nodes
// first on equal fractions) while budget is left. `m` is the sample size.
std::vector<int32_t> leaf_allocation(const std::vector<std::vector<int32_t>>& node_rows,
                                     int32_t budget, int32_t m);
// The same from the number of rows in each node.
std::vector<int32_t> leaf_allocation(const std::vector<int32_t>& node_counts, int32_t budget,
                                     int32_t m);
