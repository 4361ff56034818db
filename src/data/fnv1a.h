// 64-bit FNV-1a over a run of bytes: cheap, and any single changed byte
// changes it. It guards against damage and mix-ups, not against forgery.
#pragma once

#include <cstddef>
#include <cstdint>

inline uint64_t fnv1a_64(const uint8_t* bytes, size_t size, uint64_t h = 14695981039346656037ull) {
  for (size_t i = 0; i < size; ++i) {
    h ^= bytes[i];
    h *= 1099511628211ull;
  }
  return h;
}
