// Where the core's uniform draws come from. By default that is R's own
// generator (unif_rand, on the thread that holds R). Cross-validation may
// instead run its folds side by side, each fold drawing from a copy of R's
// Mersenne-Twister state set to the point where the fold's draws begin in
// R's stream; the copy gives exactly the numbers unif_rand would, so the
// results are the same either way.
#pragma once

#include <cstdint>

#include "data/r_runtime.h"

// R's Mersenne-Twister generator state: the 624 words and the position, as
// `.Random.seed` holds them after its kind code.
struct Mersenne_State {
  static constexpr int32_t kWords = 624;
  uint32_t mt[kWords];
  int32_t mti = kWords + 1;  // kWords + 1: never seeded
};

// The next value unif_rand() would give for R's Mersenne-Twister kind, in
// (0, 1); advances `state`.
double mersenne_unif(Mersenne_State& state);
// Advances `state` past `draws` values without forming them.
void mersenne_skip(Mersenne_State& state, int64_t draws);
// Whether two states give the same stream from here on.
bool same_state(const Mersenne_State& a, const Mersenne_State& b);

struct Uniform_Draws {
  Mersenne_State* copy = nullptr;  // null: R's unif_rand
  int64_t made = 0;                // draws taken so far

  double next() {
    ++made;
    return copy != nullptr ? mersenne_unif(*copy) : unif_rand();
  }
};
