// The best split met so far while the features of one node are searched.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

struct BestSplit {
  float score = std::numeric_limits<float>::infinity();
  int32_t feature = -1;
  int32_t split_bin = -1;          // numeric splits: the first bin that goes right
  float threshold = 0.0f;
  bool is_categorical = false;
  int32_t n_categories = 0;
  bool na_left = true;
  std::vector<uint64_t> category_bits;  // categorical splits only; moved into the node
  bool found = false;
};
