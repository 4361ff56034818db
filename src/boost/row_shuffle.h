// The row shuffle of a boosting round and the draws it is made of.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "data/uniform_draws.h"

// floor(bound * u) for a uniform u, clamped into [0, bound - 1]; the bound
// goes through float first so the draw maps the same way on every platform.
inline int32_t scale_draw(double u, int32_t bound) {
  double d = std::floor(static_cast<double>(static_cast<float>(bound)) * u);
  int32_t a = static_cast<int32_t>(d);
  if (a > bound - 1) a = bound - 1;
  if (a < 0) a = 0;
  return a;
}

inline int32_t scaled_draw(Uniform_Draws& draws, int32_t bound) {
  return scale_draw(draws.next(), bound);
}

// Draws made ahead of their swaps, so that the rows they swap with are
// already on their way into cache.
constexpr int32_t kDrawsAhead = 32;

// Fisher-Yates shuffle of perm[0 .. n-1] from the top position down, one
// draw per position in that order. A draw depends on its position only, so
// a batch of draws is made first, the swap targets prefetched, then swapped.
inline void shuffle_rows(Uniform_Draws& source, int32_t* perm, int32_t n) {
  int32_t draws[kDrawsAhead];
  for (int32_t top = n - 1; top >= 1; top -= kDrawsAhead) {
    const int32_t count = std::min(kDrawsAhead, top);  // positions top .. top - count + 1
    for (int32_t i = 0; i < count; ++i) {
      draws[i] = scaled_draw(source, top - i + 1);
#if defined(__GNUC__)
      __builtin_prefetch(perm + draws[i], 1);
#endif
    }
    for (int32_t i = 0; i < count; ++i) std::swap(perm[top - i], perm[draws[i]]);
  }
}

// The same shuffle with its draws made on up to `n_threads` threads when
// they come from a copy of the Mersenne-Twister (boost/add_one.cpp); the
// same permutation. `scratch` holds the draws.
void shuffle_rows_shared(Uniform_Draws& source, int32_t* perm, int32_t n, int32_t n_threads,
                         std::vector<int32_t>& scratch);
