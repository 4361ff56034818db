// The few pieces of the R runtime the numeric core relies on: R's NA and
// infinity constants, its NA test and its uniform random stream. Nothing here
// touches R objects, so the core stays plain C++ and can be linked into a
// standalone test program that supplies these symbols itself.
#pragma once

#include <R_ext/Arith.h>
#include <R_ext/Random.h>

#include <cmath>
#include <cstdint>
#include <cstring>

// R's NA test (R_IsNA) without the call into R: NA is the NaN whose lower
// 32 bits are 1954. Routing tests every value it reads, so this stays inline.
inline bool is_na_value(double x) {
  if (!std::isnan(x)) return false;
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return (bits & 0xFFFFFFFFu) == 1954u;
}
