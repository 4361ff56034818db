#include "boost/leaf_quantile.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

// Below this many values std::nth_element is as fast as the radix passes.
constexpr int32_t kRadixMin = 1024;
// A bucket this small is finished by std::nth_element.
constexpr int32_t kBucketMin = 64;
// Digits of the key, most significant first: 11 + 11 + 10 bits.
constexpr int kDigits = 3;
constexpr int kShift[kDigits] = {21, 10, 0};
constexpr uint32_t kDigitMask[kDigits] = {0x7FFu, 0x7FFu, 0x3FFu};
constexpr int kBuckets = 2048;

constexpr uint32_t kSignBit = 0x80000000u;
constexpr uint32_t kKeyPositiveZero = kSignBit;
constexpr uint32_t kKeyNegativeZero = ~kSignBit;

// Maps a float to an unsigned key whose order is the float's order for
// every non-NaN value, except that -0 sorts just below +0.
inline uint32_t order_key(float x) {
  uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return (u & kSignBit) ? ~u : (u | kSignBit);
}

inline float key_value(uint32_t key) {
  const uint32_t u = (key & kSignBit) ? (key ^ kSignBit) : ~key;
  float x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}

// Rank `rank` of v[0 .. n-1] by a most-significant-digit radix select. The
// values are gathered to the front of v in place, one digit at a time.
// Values that compare equal have equal bits apart from +0 and -0, so the
// value is the one std::nth_element returns; when both zeros (or a NaN, which
// has no place in the order) are present, the answer depends on how the
// selection visits the values, and std::nth_element itself is used.
float radix_select(float* v, int32_t n, int32_t rank) {
  uint32_t hist[kBuckets] = {};
  uint32_t positive_zero = 0;
  uint32_t negative_zero = 0;
  uint32_t nan = 0;
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t key = order_key(v[i]);
    ++hist[key >> kShift[0]];
    positive_zero |= key == kKeyPositiveZero;
    negative_zero |= key == kKeyNegativeZero;
    // Keys above +inf's and below -inf's are NaN.
    nan |= (key > 0xFF800000u) | (key < 0x007FFFFFu);
  }
  if ((positive_zero & negative_zero) | nan) {
    std::nth_element(v, v + rank, v + n);
    return v[rank];
  }

  uint32_t prefix = 0;  // the key bits fixed so far, in place
  uint32_t r = static_cast<uint32_t>(rank);
  for (int d = 0;; ++d) {
    uint32_t b = 0;
    while (r >= hist[b]) r -= hist[b++];
    prefix |= b << kShift[d];
    if (d == kDigits - 1) return key_value(prefix);
    const int32_t m = static_cast<int32_t>(hist[b]);

    // Gather the bucket's values to the front; writes never pass the read.
    const int shift = kShift[d];
    const uint32_t mask = kDigitMask[d];
    int32_t w = 0;
    if (m <= kBucketMin) {
      for (int32_t i = 0; i < n; ++i) {
        const float x = v[i];
        v[w] = x;
        w += ((order_key(x) >> shift) & mask) == b;
      }
      std::nth_element(v, v + r, v + m);
      return v[r];
    }
    std::fill(hist, hist + kBuckets, 0u);
    const int next_shift = kShift[d + 1];
    const uint32_t next_mask = kDigitMask[d + 1];
    for (int32_t i = 0; i < n; ++i) {
      const float x = v[i];
      const uint32_t key = order_key(x);
      const uint32_t in = ((key >> shift) & mask) == b;
      v[w] = x;
      w += in;
      hist[(key >> next_shift) & next_mask] += in;
    }
    n = m;
  }
}

}  // namespace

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
  if (l < kRadixMin) {
    std::nth_element(v, v + rank, v + l);
    return v[rank];
  }
  return radix_select(v, l, rank);
}
