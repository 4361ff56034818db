// The order every row partition must give, as the plain loop that defines
// it: a front index walks up, and a row going right there is swapped with the
// row at the back index, which is examined next. Shared by the partition
// tests and the partition benchmark.
#pragma once

#include <cstdint>

template <typename GoesLeft>
int32_t one_pass_partition(const GoesLeft& goes_left, int32_t* rows, int32_t n) {
  int32_t i = 0;
  int32_t j = n - 1;
  while (i <= j) {
    const int32_t r = rows[i];
    if (goes_left(r)) {
      ++i;
    } else {
      rows[i] = rows[j];
      rows[j] = r;
      --j;
    }
  }
  return i;
}
