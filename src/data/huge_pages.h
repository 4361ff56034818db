// Large buffers that are about to be filled are backed by 2 MB pages where
// the system allows it. The first touch of a fresh 4 KB page is a fault that
// costs some microseconds under virtualisation, so filling a fresh matrix of
// 160 MB took ten times as long as the filling itself; a 2 MB page takes one
// fault where 4 KB pages take 512. A hint only: contents and results stay
// the same, and nothing happens where it is not supported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

inline void advise_huge_pages(void* start, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
  const auto first = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t begin = (first + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (first + bytes) & ~(kHuge - 1);
  // Only the whole 2 MB pages inside the buffer, and only for buffers of a
  // few of them: the hint is one system call.
  if (bytes >= 4 * kHuge && end > begin) {
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
#else
  (void)start;
  (void)bytes;
#endif
}

// v.assign(n, value), into fresh memory given the hint above when v has to
// grow.
template <typename T>
void assign_large(std::vector<T>& v, std::size_t n, const T& value) {
  if (v.capacity() < n) {
    std::vector<T> fresh;
    fresh.reserve(n);
    advise_huge_pages(fresh.data(), n * sizeof(T));
    v.swap(fresh);
  }
  v.assign(n, value);
}
