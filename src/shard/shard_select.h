// Order statistics of values spread over the shards, found exactly with a
// few small messages: the processes agree on the answer's key digit by digit
// (or bit by bit), each counting only its own values, and only the counts
// travel. Every process gets the same answer, the value a selection over all
// values together would give (up to the sign of a zero, which keys order).
#pragma once

#include <cstdint>
#include <vector>

#include "shard/Shard.h"

// The key of global rank `rank` (0-based) among the sorted keys
// keys[0 .. count-1] of every process together; Key is uint32_t (the order
// keys of floats, float_order_key) or uint64_t (of doubles, double_order_key).
template <typename Key>
struct Key_Selection {
  const Key* keys;
  int64_t count;
  int64_t rank;
};
using Sorted_Selection = Key_Selection<uint32_t>;
using Sorted_Selection64 = Key_Selection<uint64_t>;

// Finds the keys of all `tasks` at once by bisection of the key range: each
// of at most 32 (64) steps sums, over the processes, every task's count of
// keys at or below the middle of its range, in one message of 8 bytes a
// task. Every rank must lie below its task's total count.
std::vector<uint32_t> select_sorted_keys(const Shard_Collective& collective,
                                         const std::vector<Sorted_Selection>& tasks,
                                         Shard_Traffic kind);
std::vector<uint64_t> select_sorted_keys(const Shard_Collective& collective,
                                         const std::vector<Sorted_Selection64>& tasks,
                                         Shard_Traffic kind);

// The value of global rank `rank` among values[0 .. count-1] of every
// process together (none of them NaN; reordered here).
struct Run_Selection {
  float* values;
  int64_t count;
  int64_t rank;
};

// Radix select of all `tasks` at once on the values' order keys, four bits a
// step (eight steps): each step sums every task's counts of its 16 digit
// values over the processes and gathers the values of the chosen digit to
// the front of the task's run. Writes the answers to out[0 .. tasks-1].
// Tasks are shared out over up to `n_threads` threads, each task on one.
void select_in_runs(const Shard_Collective& collective, std::vector<Run_Selection>& tasks,
                    float* out, Shard_Traffic kind, int32_t n_threads);
