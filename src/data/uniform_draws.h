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

// Regenerates the state's 624 words once they are used up (seeding a
// never-seeded state as R does).
void mersenne_refill(Mersenne_State& state);

// The next value unif_rand() would give for R's Mersenne-Twister kind, in
// (0, 1); advances `state`. Inline: a round draws one per training row.
inline double mersenne_unif(Mersenne_State& s) {
  if (s.mti >= Mersenne_State::kWords) mersenne_refill(s);
  uint32_t y = s.mt[s.mti++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680u;
  y ^= (y << 15) & 0xefc60000u;
  y ^= y >> 18;
  const double x = static_cast<double>(y) * 2.3283064365386963e-10;  // [0, 1)
  // R keeps its uniforms off 0 and 1 by half of 1 / (2^32 - 1).
  constexpr double kHalfStep = 0.5 * 2.328306437080797e-10;
  if (x <= 0.0) return kHalfStep;
  if (1.0 - x <= 0.0) return 1.0 - kHalfStep;
  return x;
}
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
