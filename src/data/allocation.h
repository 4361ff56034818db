// A large allocation that fails is told in the user's terms: what was being
// made, about how large it was, and what to change.
#pragma once

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

// Throws std::runtime_error("veltrask: out of memory while allocating
// <what> (about <size>); <remedy>").
[[noreturn]] inline void out_of_memory(const char* what, double bytes, const char* remedy) {
  static const char* const units[] = {"bytes", "KB", "MB", "GB", "TB", "PB"};
  int unit = 0;
  double size = bytes;
  while (size >= 1024.0 && unit < 5) {
    size /= 1024.0;
    ++unit;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.3g %s", size, units[unit]);
  throw std::runtime_error(std::string("veltrask: out of memory while allocating ") + what +
                           " (about " + text + "); " + remedy);
}

// Runs work(), turning an allocation failure into out_of_memory's error.
template <typename Work>
decltype(auto) allocating(const char* what, double bytes, const char* remedy, Work&& work) {
  try {
    return std::forward<Work>(work)();
  } catch (const std::bad_alloc&) {
    out_of_memory(what, bytes, remedy);
  }
}
