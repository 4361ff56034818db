// Work sharing for the numeric core. Every parallel loop here gives each
// index (a feature, a block of rows, a level) to exactly one thread, which
// computes all of that index's outputs in the serial order; so results do
// not depend on the number of threads. Workers never call into R: the
// bodies run plain C++ on memory the caller set up.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>

#include "data/thread_team.h"

// True when loops can be shared out over threads; the package always can.
inline bool threads_available() { return true; }

// Calls body(i) for every i in [0, n), on up to `n_threads` threads (the
// calling thread is one of them), through the calling thread's team
// (data/thread_team.h), or a team of its own when none is installed. With one
// thread, or one index, or from inside another loop's body, no thread is
// involved. Each thread takes a contiguous run of indices. The first
// exception a body throws stops the remaining indices from starting and is
// rethrown here, on the calling thread, once every thread has finished.
template <typename Body>
void parallel_for(int64_t n, int32_t n_threads, const Body& body) {
  if (n_threads > 1 && n > 1 && !Thread_Team::inside_task()) {
    const int32_t size = n < n_threads ? static_cast<int32_t>(n) : n_threads;
    std::exception_ptr failure;
    std::mutex failure_lock;
    std::atomic<bool> failed(false);
    auto run = [&](int64_t i) {
      if (failed.load(std::memory_order_relaxed)) return;
      try {
        body(i);
      } catch (...) {
        std::lock_guard<std::mutex> hold(failure_lock);
        if (!failure) failure = std::current_exception();
        failed.store(true, std::memory_order_relaxed);
      }
    };
    using Run = decltype(run);
    struct Context {
      Run* each;
      int64_t n;
    } context{&run, n};
    const Thread_Team::Task share = [](void* data, int32_t member, int32_t members) {
      const auto* c = static_cast<const Context*>(data);
      for (int64_t i = member * c->n / members; i < (member + 1) * c->n / members; ++i) {
        (*c->each)(i);
      }
    };
    if (Thread_Team* team = current_team()) {
      team->run(size, share, &context);
    } else {
      Thread_Team own;
      own.run(size, share, &context);
    }
    if (failure) std::rethrow_exception(failure);
    return;
  }
  for (int64_t i = 0; i < n; ++i) body(i);
}

// Calls body(begin, end) on consecutive blocks of [0, n) of at most `block`
// indices each, the blocks shared out as by parallel_for. Loops over rows use
// it so that a thread walks a run of neighbouring rows.
template <typename Body>
void parallel_blocks(int64_t n, int64_t block, int32_t n_threads, const Body& body) {
  if (n <= 0) return;
  const int64_t n_blocks = (n + block - 1) / block;
  parallel_for(n_blocks, n_threads, [&](int64_t b) {
    const int64_t begin = b * block;
    const int64_t end = begin + block < n ? begin + block : n;
    body(begin, end);
  });
}

// Threads worth using for `work` units when a region pays off from
// `min_work_per_thread` units per thread on: small work stays on the calling
// thread rather than paying for waking the others.
inline int32_t threads_for(int64_t work, int64_t min_work_per_thread, int32_t n_threads) {
  if (n_threads <= 1) return 1;
  const int64_t useful = work / min_work_per_thread;
  if (useful <= 1) return 1;
  return useful < n_threads ? static_cast<int32_t>(useful) : n_threads;
}
