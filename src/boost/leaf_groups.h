// The sampled rows of a tree gathered leaf by leaf, so that each leaf's
// scaled residuals at a level lie in one contiguous run. Rows are taken in
// blocks: a first pass counts each block's rows per leaf, a second gives
// them their slots, every block its own; so every leaf's rows come in
// increasing row order whatever the number of threads. Some levels at a
// time are then written into the slots, so that large trees need not hold
// the residuals of all K levels at once.
#pragma once

#include <cstdint>
#include <vector>

struct Leaf_Groups {
  int64_t block = 0;            // rows per block
  int32_t n_nodes = 0;
  int64_t total = 0;            // rows in all groups
  std::vector<int64_t> start;   // node j's group: [start[j], start[j + 1])
  std::vector<int64_t> slot;    // block b's first slot in node j's group: b * n_nodes + j
  std::vector<int64_t> first;   // block b's grouped rows, in row order: [first[b], first[b + 1])
};

// The grouped rows in row order (block by block, as Leaf_Groups::first
// says), each with its slot in its node's group.
struct Leaf_Slots {
  std::vector<int32_t> rows;
  std::vector<int32_t> slots;
};

// Groups the rows r < n with sampled[r] != 0 by their node leaf_of_row[r]
// (0 .. n_nodes-1), in blocks of `block` rows on up to `n_threads` threads.
void count_leaf_rows(const std::vector<int32_t>& leaf_of_row, const std::vector<char>& sampled,
                     int32_t n, int32_t n_nodes, int64_t block, int32_t n_threads,
                     Leaf_Groups* groups);

// Lists the grouped rows with their slots, as the counted groups lay them out.
void assign_leaf_slots(const Leaf_Groups& groups, const std::vector<int32_t>& leaf_of_row,
                       const std::vector<char>& sampled, int32_t n, int32_t n_threads,
                       Leaf_Slots* slots);

// Writes (y[r] - pred[k * n + r]) / weight[node] of every grouped row r at
// levels k = first .. last - 1 into its slot of level k's run of `out`
// (out[(k - first) * total + slot]), computed in float; `pred` is level-major
// with stride n; `out` is resized to (last - first) * total. Sets plain[k -
// first] to 1 when every value written at level k is finite and the level
// does not hold both +0 and -0: then no leaf's run at that level needs its
// non-finite values removed or its zeros told apart.
void group_level_residuals(const Leaf_Groups& groups, const Leaf_Slots& slots,
                           const std::vector<int32_t>& leaf_of_row,
                           const std::vector<float>& weight, const std::vector<float>& y,
                           const float* pred, int64_t n, int32_t first, int32_t last,
                           int32_t n_threads, std::vector<float>* out, std::vector<char>* plain);
