// A float's bit pattern and back, for code that tests or orders floats by
// their bits (signs of zeros, NaNs, order-preserving keys, saved bytes).
#pragma once

#include <cstdint>
#include <cstring>

inline uint32_t float_bits(float x) {
  uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

inline float bits_float(uint32_t u) {
  float x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}

// An unsigned key whose order is the float's order for every value but NaN,
// with -0 just below +0: negative floats have all bits flipped, the others
// only the sign bit. Selections by key digits (radix select) use it.
inline uint32_t float_order_key(float x) {
  const uint32_t u = float_bits(x);
  const uint32_t negative = static_cast<uint32_t>(static_cast<int32_t>(u) >> 31);
  return u ^ (negative | 0x80000000u);
}

inline float order_key_float(uint32_t key) {
  return bits_float((key & 0x80000000u) ? (key ^ 0x80000000u) : ~key);
}

// The same for doubles, whose order R's own statistics of the response use.
inline uint64_t double_order_key(double x) {
  uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  const uint64_t negative = static_cast<uint64_t>(static_cast<int64_t>(u) >> 63);
  return u ^ (negative | 0x8000000000000000u);
}

inline double order_key_double(uint64_t key) {
  const uint64_t u = (key & 0x8000000000000000u) ? (key ^ 0x8000000000000000u) : ~key;
  double x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}
