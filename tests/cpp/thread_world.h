// A world of shards as threads of one test process: each thread plays one
// process of a fit spread over shards, and the collective steps meet at a
// barrier, where every thread combines the others' buffers in rank order.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "grow/NodeHist.h"
#include "shard/Shard.h"

class Thread_World {
 public:
  explicit Thread_World(int32_t size) : size_(size), staged_(size) {}

  // Runs body(rank, collective) on `size` threads and waits for all.
  void run(const std::function<void(int32_t, const Shard_Collective&)>& body) {
    std::vector<Rank> ranks(size_);
    std::vector<std::thread> threads;
    for (int32_t r = 0; r < size_; ++r) {
      ranks[r].world = this;
      ranks[r].rank = r;
      threads.emplace_back([&, r] { body(r, collective(&ranks[r])); });
    }
    for (std::thread& t : threads) t.join();
  }

  int64_t calls() const { return calls_; }

 private:
  struct Rank {
    Thread_World* world;
    int32_t rank;
  };

  int32_t size_;
  std::vector<std::vector<char>> staged_;
  std::mutex lock_;
  std::condition_variable turn_;
  int32_t arrived_ = 0;
  int64_t generation_ = 0;
  int64_t calls_ = 0;

  void barrier() {
    std::unique_lock<std::mutex> hold(lock_);
    const int64_t mine = generation_;
    if (++arrived_ == size_) {
      arrived_ = 0;
      ++generation_;
      turn_.notify_all();
    } else {
      turn_.wait(hold, [&] { return generation_ != mine; });
    }
  }

  // Every rank stages its n items, then folds all ranks' items in rank order.
  template <typename T, typename Fold>
  static void combine(void* context, T* items, int64_t n, Fold fold) {
    Rank* me = static_cast<Rank*>(context);
    Thread_World* w = me->world;
    std::vector<char>& mine = w->staged_[me->rank];
    mine.assign(reinterpret_cast<const char*>(items),
                reinterpret_cast<const char*>(items) + n * sizeof(T));
    w->barrier();
    std::vector<T> out(static_cast<std::size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
      T acc;
      std::memcpy(&acc, w->staged_[0].data() + i * sizeof(T), sizeof(T));
      for (int32_t r = 1; r < w->size_; ++r) {
        T next;
        std::memcpy(&next, w->staged_[r].data() + i * sizeof(T), sizeof(T));
        acc = fold(acc, next);
      }
      out[i] = acc;
    }
    w->barrier();
    if (me->rank == 0) ++w->calls_;
    std::copy(out.begin(), out.end(), items);
  }

  static Shard_Collective collective(Rank* rank) {
    Shard_Collective c;
    c.context = rank;
    c.rank = rank->rank;
    c.size = rank->world->size_;
    c.sum_counts = [](void* ctx, int64_t* v, int64_t n, Shard_Traffic) {
      combine(ctx, v, n, [](int64_t a, int64_t b) { return a + b; });
    };
    c.sum_floats = [](void* ctx, float* v, int64_t n, Shard_Traffic) {
      combine(ctx, v, n, [](float a, float b) { return a + b; });
    };
    c.sum_cells = [](void* ctx, HistBin* v, int64_t n, Shard_Traffic) {
      combine(ctx, v, n, [](HistBin a, HistBin b) {
        a.sum += b.sum;
        a.sq_sum += b.sq_sum;
        a.count += b.count;
        a.mass += b.mass;
        return a;
      });
    };
    c.min_floats = [](void* ctx, float* v, int64_t n, Shard_Traffic) {
      combine(ctx, v, n, [](float a, float b) { return b < a ? b : a; });
    };
    c.max_floats = [](void* ctx, float* v, int64_t n, Shard_Traffic) {
      combine(ctx, v, n, [](float a, float b) { return b > a ? b : a; });
    };
    return c;
  }
};
