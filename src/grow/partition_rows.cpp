#include "grow/split_scan.h"

namespace {

bool goes_left(const BestSplit& split, int32_t c) {
  if (split.is_categorical) {
    if (c >= 0 && c + 1 <= split.n_categories) {
      const int32_t code = c + 1;
      return ((split.category_bits[code / 64] >> (code % 64)) & uint64_t{1}) != 0;
    }
    return split.na_left;
  }
  if (c >= 0) return c < split.split_bin;
  return split.na_left;
}

}  // namespace

int32_t partition_rows(const BestSplit& split, const int32_t* bin, int32_t* rows,
                       int32_t n_rows) {
  int32_t i = 0;
  int32_t j = n_rows - 1;
  while (i <= j) {
    const int32_t r = rows[i];
    if (goes_left(split, bin[r])) {
      ++i;
    } else {
      rows[i] = rows[j];
      rows[j] = r;
      --j;
    }
  }
  return i;
}
