// The order statistic a leaf takes at one level, shared by every way of
// gathering the leaf's scaled residuals.
#pragma once

#include <cmath>
#include <cstdint>

// Moves the finite values of v[0 .. count-1] to the front, keeping their
// order, and returns how many there are. Sets *mixed_zeros when the finite
// values hold both +0 and -0: these compare equal, so which one a selection
// returns depends on the order of the values.
int32_t keep_finite(float* v, int32_t count, bool* mixed_zeros);

// Value of rank ceil(t * l) - 1 (0-based, ascending) among v[0 .. l-1],
// l >= 1: the smallest for t <= 0, the largest for t >= 1. The product t * l
// is a float, as the level is; only its ceiling is taken in double. Reorders
// v. Returns the very value std::nth_element selects, also which zero when
// both are present, so the sample-order recomputation stays meaningful.
// `order_free` is the caller's word that v holds no NaN and not both zeros
// (as after keep_finite without mixed zeros), which spares a pass checking.
float leaf_quantile(float* v, int32_t l, float t, bool order_free = false);

// The 0-based rank leaf_quantile takes among l >= 1 values at level t.
inline int64_t leaf_rank(float t, int64_t l) {
  if (t <= 0.0f) return 0;
  if (t >= 1.0f) return l - 1;
  // With K = 9 and l = 10, 0.1f * 10 rounds to 1 in float: rank 0, not 1.
  const float scaled = t * static_cast<float>(l);
  const int64_t rank = static_cast<int64_t>(std::ceil(static_cast<double>(scaled))) - 1;
  return rank < 0 ? 0 : (rank > l - 1 ? l - 1 : rank);
}
