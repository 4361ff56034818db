#include "boost/leaf_quantile.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

int32_t keep_finite(float* v, int32_t count, bool* mixed_zeros) {
  int32_t l = 0;
  bool positive_zero = false;
  bool negative_zero = false;
  for (int32_t i = 0; i < count; ++i) {
    const float x = v[i];
    if (!(std::fabs(static_cast<double>(x)) <= DBL_MAX)) continue;
    if (x == 0.0f) {
      if (std::signbit(x)) {
        negative_zero = true;
      } else {
        positive_zero = true;
      }
    }
    v[l++] = x;
  }
  *mixed_zeros = positive_zero && negative_zero;
  return l;
}

float leaf_quantile(float* v, int32_t l, float t) {
  if (t <= 0.0f) return *std::min_element(v, v + l);
  if (t >= 1.0f) return *std::max_element(v, v + l);
  // With K = 9 and l = 10, 0.1f * 10 rounds to 1 in float: rank 0, not 1.
  const float scaled = t * static_cast<float>(l);
  int32_t rank = static_cast<int32_t>(std::ceil(static_cast<double>(scaled))) - 1;
  rank = std::min(std::max(rank, 0), l - 1);
  std::nth_element(v, v + rank, v + l);
  return v[rank];
}
