// Level codes of categorical columns. A factor reaches the core as its 1-based
// integer codes stored in doubles; codes 1 .. L are the L levels, and bin b of
// a categorical feature holds code b + 1, so bin -1 (missing) is code 0.
#pragma once

#include <cmath>
#include <cstdint>

// The code of a value: its truncation toward zero. A value whose truncation
// is not a 32-bit integer (an infinity, a NaN, a huge magnitude) has none.
inline bool category_code(double x, int32_t* code) {
  const double t = std::trunc(x);
  if (!(t >= -2147483648.0 && t <= 2147483647.0)) return false;
  *code = static_cast<int32_t>(t);
  return true;
}

inline int32_t code_of_bin(int32_t bin) { return bin + 1; }
inline int32_t bin_of_code(int32_t code) { return code - 1; }
