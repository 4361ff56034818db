// The sampled rows of a tree gathered leaf by leaf, so that each leaf's
// scaled residuals at each level lie in one contiguous run. Rows are taken
// in blocks: a first pass counts each block's rows per leaf, a second writes
// them, every block into its own slots; so every leaf's rows come in
// increasing row order whatever the number of threads.
#pragma once

#include <cstdint>
#include <vector>

struct Leaf_Groups {
  int64_t block = 0;            // rows per block
  int32_t n_nodes = 0;
  int64_t total = 0;            // rows in all groups
  std::vector<int64_t> start;   // node j's group: [start[j], start[j + 1])
  std::vector<int64_t> slot;    // block b's first slot in node j's group: b * n_nodes + j
};

// Groups the rows r < n with sampled[r] != 0 by their node leaf_of_row[r]
// (0 .. n_nodes-1), in blocks of `block` rows on up to `n_threads` threads.
void count_leaf_rows(const std::vector<int32_t>& leaf_of_row, const std::vector<char>& sampled,
                     int32_t n, int32_t n_nodes, int64_t block, int32_t n_threads,
                     Leaf_Groups* groups);

// Writes (y[r] - pred[k * n + r]) / weight[node] of every grouped row r at
// every level k = 0 .. K-1 to out[k * total + its slot], computed in float.
// `pred` is level-major with stride n; `out` is resized to K * total. With
// `plain`, sets plain[k] to 1 when every value written at level k is finite
// and the level does not hold both +0 and -0: then no leaf's run at that
// level needs its non-finite values removed or its zeros told apart.
void group_residuals(const Leaf_Groups& groups, const std::vector<int32_t>& leaf_of_row,
                     const std::vector<char>& sampled, int32_t n,
                     const std::vector<float>& weight, const std::vector<float>& y,
                     const std::vector<float>& pred, int32_t K, int32_t n_threads,
                     std::vector<float>* out, std::vector<char>* plain = nullptr);
