// The best split met so far while the features of one node are searched.
#pragma once

#include <cstdint>
#include <limits>
#include <utility>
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

  void take_numeric(int32_t f, float new_score, bool new_na_left, int32_t bin, float cut_value) {
    set(f, new_score, new_na_left, false, bin, cut_value, 0, std::vector<uint64_t>());
  }
  void take_categorical(int32_t f, float new_score, bool new_na_left, int32_t levels,
                        std::vector<uint64_t> bits) {
    set(f, new_score, new_na_left, true, -1, 0.0f, levels, std::move(bits));
  }

 private:
  void set(int32_t f, float new_score, bool new_na_left, bool categorical, int32_t bin,
           float cut_value, int32_t levels, std::vector<uint64_t> bits) {
    score = new_score;
    feature = f;
    split_bin = bin;
    threshold = cut_value;
    is_categorical = categorical;
    n_categories = levels;
    na_left = new_na_left;
    category_bits = std::move(bits);
    found = true;
  }
};
