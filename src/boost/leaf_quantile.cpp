#include "boost/leaf_quantile.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "data/float_bits.h"

namespace {

// Below this many values std::nth_element is as fast as the radix passes
// (measured: the crossover lies near 10 000 values).
constexpr int32_t kRadixMin = 12000;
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

inline uint32_t order_key(float x) { return float_order_key(x); }
inline float key_value(uint32_t key) { return order_key_float(key); }

// Whether v[0 .. n-1] holds a NaN or both zeros: then which value a
// selection returns depends on how it visits the values.
bool order_unsafe(const float* v, int32_t n) {
  bool nan = false;
  bool positive_zero = false;
  bool negative_zero = false;
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t u = float_bits(v[i]);
    nan |= (u & 0x7FFFFFFFu) > 0x7F800000u;
    positive_zero |= u == 0u;
    negative_zero |= u == kSignBit;
  }
  return nan || (positive_zero && negative_zero);
}

// The same, from the counts of the radix select's top digit first, which
// clear most runs without looking at the values again.
bool keys_unsafe(const float* v, int32_t n, const uint32_t* hist) {
  // NaNs have keys beyond those of -inf and +inf: in the first and last four
  // buckets of the top digit.
  bool extreme = false;
  for (uint32_t b = 0; b < 4; ++b) extreme |= hist[b] != 0 || hist[kBuckets - 1 - b] != 0;
  const bool tiny = hist[kKeyPositiveZero >> kShift[0]] != 0 &&
                    hist[kKeyNegativeZero >> kShift[0]] != 0;
  return (extreme || tiny) && order_unsafe(v, n);
}

// Rank `rank` of v[0 .. n-1] by a most-significant-digit radix select: the
// bucket holding the rank is gathered to the front of v in place, digit by
// digit. Values that compare equal have equal bits apart from +0 and -0, so
// the value is the one std::nth_element returns. When both zeros (or a NaN,
// which has no place in the order) are present, the answer depends on how
// the selection visits the values, and std::nth_element itself is used.
float radix_select(float* v, int32_t n, int32_t rank) {
  uint32_t hist[kBuckets] = {};
  for (int32_t i = 0; i < n; ++i) ++hist[order_key(v[i]) >> kShift[0]];
  if (keys_unsafe(v, n, hist)) {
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

    // The values in v share the digits above d, so the bucket is the keys
    // in [prefix, prefix + span). Writes never pass the read.
    const uint32_t span = 1u << kShift[d];
    int32_t w = 0;
    if (m <= kBucketMin) {
      for (int32_t i = 0; i < n; ++i) {
        const float x = v[i];
        v[w] = x;
        w += order_key(x) - prefix < span;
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
      const uint32_t in = key - prefix < span;
      v[w] = x;
      w += in;
      hist[(key >> next_shift) & next_mask] += in;
    }
    n = m;
  }
}

// Rank `rank` of v[0 .. n-1], none of them NaN and not both zeros, by
// quickselect with branch-free passes: the values below a pivot go to the
// front, then, when the rank lies beyond them, the values equal to it. The
// comparisons of a residual with the pivot are close to coin flips, which a
// branching partition mispredicts half the time. Values that compare equal
// have equal bits here, so the value returned is std::nth_element's.
float quick_select(float* v, int32_t n, int32_t rank) {
  int32_t lo = 0;
  int32_t hi = n;
  // Median-of-three pivots on values in sample order seldom degrade; after
  // this many rounds the rest goes to std::nth_element, which cannot.
  int32_t rounds_left = 64;
  while (hi - lo > kBucketMin && rounds_left-- > 0) {
    const float a = v[lo];
    const float b = v[lo + (hi - lo) / 2];
    const float c = v[hi - 1];
    const float pivot = std::max(std::min(a, b), std::min(std::max(a, b), c));
    int32_t below = lo;
    for (int32_t j = lo; j < hi; ++j) {
      const float x = v[j];
      v[j] = v[below];
      v[below] = x;
      below += x < pivot;
    }
    if (rank < below) {
      hi = below;
      continue;
    }
    int32_t equal = below;
    for (int32_t j = below; j < hi; ++j) {
      const float x = v[j];
      v[j] = v[equal];
      v[equal] = x;
      equal += x == pivot;
    }
    if (rank < equal) return pivot;
    lo = equal;
  }
  std::nth_element(v + lo, v + rank, v + hi);
  return v[rank];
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

float leaf_quantile(float* v, int32_t l, float t, bool order_free) {
  if (t <= 0.0f) return *std::min_element(v, v + l);
  if (t >= 1.0f) return *std::max_element(v, v + l);
  const int32_t rank = static_cast<int32_t>(leaf_rank(t, l));
  if (l < kRadixMin) {
    if (l <= kBucketMin || (!order_free && order_unsafe(v, l))) {
      std::nth_element(v, v + rank, v + l);
      return v[rank];
    }
    return quick_select(v, l, rank);
  }
  return radix_select(v, l, rank);
}
