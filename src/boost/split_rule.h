// Which way a split sends a row. Growing applies splits to bin codes,
// prediction to raw values; the saved byte format and the tree listing store
// and show the categorical set. All of them use these few functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "data/category_code.h"

// Numeric split on bin codes: bins below `split_bin` (the first bin that goes
// right) go left, a missing bin (-1) goes the `na_left` way.
inline bool bin_goes_left(int32_t bin, int32_t split_bin, bool na_left) {
  return bin >= 0 ? bin < split_bin : na_left;
}

// Numeric split on a raw value that is not NA: the value narrowed to float
// goes left when it is no greater than `threshold`, and a NaN goes right. The
// threshold lies between the last bin that goes left and the first that goes
// right, so training rows go the same way under both rules.
inline bool value_goes_left(double x, float threshold) {
  return threshold >= static_cast<float>(x);
}

// Categorical split: the set of level codes that go left, bit v standing for
// code v (word v / 64, bit v % 64 of it). A feature of L levels takes
// L / 64 + 1 words so that code L has a bit; bit 0 stays clear.
inline std::size_t category_words(int32_t n_categories) {
  return static_cast<std::size_t>(n_categories / 64 + 1);
}

// Bit of `code`, which must lie in 0 .. n_categories.
inline bool category_bit(const std::vector<uint64_t>& bits, int32_t code) {
  return ((bits[code / 64] >> (code % 64)) & uint64_t{1}) != 0;
}

inline void set_category_bit(std::vector<uint64_t>& bits, int32_t code) {
  bits[code / 64] |= uint64_t{1} << (code % 64);
}

// A level code goes where its bit says; a code outside 1 .. n_categories
// (missing, or a level the split never saw) goes the `na_left` way.
inline bool code_goes_left(const uint64_t* words, int32_t n_categories, bool na_left,
                           int32_t code) {
  if (code < 1 || code > n_categories) return na_left;
  return ((words[code / 64] >> (code % 64)) & uint64_t{1}) != 0;
}

inline bool code_goes_left(const std::vector<uint64_t>& bits, int32_t n_categories,
                           bool na_left, int32_t code) {
  if (code < 1 || code > n_categories) return na_left;
  return category_bit(bits, code);
}
