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
