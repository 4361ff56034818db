/*
 * Advances a Mersenne-Twister state held by the caller, in place. Refilling and skipping both go
 * through one regeneration step, which seeds a never-seeded state first and leaves the position at
 * 0. Nothing is kept between calls.
 */
#include "data/uniform_draws.h"

#include <cstring>

namespace {

constexpr int32_t N = Mersenne_State::kWords;
constexpr int32_t M = 397;
constexpr uint32_t kMatrixA = 0x9908b0dfu;
constexpr uint32_t kUpperMask = 0x80000000u;
constexpr uint32_t kLowerMask = 0x7fffffffu;

// R seeds a never-seeded state this way before its first draw.
void seed_default(Mersenne_State& s) {
  uint32_t seed = 4357;
  for (int32_t i = 0; i < N; ++i) {
    s.mt[i] = seed & 0xffff0000u;
    seed = 69069u * seed + 1u;
    s.mt[i] |= (seed & 0xffff0000u) >> 16;
    seed = 69069u * seed + 1u;
  }
  s.mti = N;
}

// Regenerates the 624 words once they are used up.
void twist(Mersenne_State& s) {
  static constexpr uint32_t mag01[2] = {0x0u, kMatrixA};
  if (s.mti == N + 1) seed_default(s);
  uint32_t* mt = s.mt;
  int32_t kk = 0;
  uint32_t y;
  for (; kk < N - M; ++kk) {
    y = (mt[kk] & kUpperMask) | (mt[kk + 1] & kLowerMask);
    mt[kk] = mt[kk + M] ^ (y >> 1) ^ mag01[y & 0x1u];
  }
  // From word 227 on, the partner word lies 227 back and is already regenerated, so the words must
  // be filled in ascending order.
  for (; kk < N - 1; ++kk) {
    y = (mt[kk] & kUpperMask) | (mt[kk + 1] & kLowerMask);
    mt[kk] = mt[kk + (M - N)] ^ (y >> 1) ^ mag01[y & 0x1u];
  }
  y = (mt[N - 1] & kUpperMask) | (mt[0] & kLowerMask);
  mt[N - 1] = mt[M - 1] ^ (y >> 1) ^ mag01[y & 0x1u];
  s.mti = 0;
}

}  // namespace

void mersenne_refill(Mersenne_State& s) { twist(s); }

// Only whole refills cost work: from position 600, skipping 700 takes 24, refills, takes 624,
// refills, and stops at position 52. Zero or negative `draws` changes nothing.
void mersenne_skip(Mersenne_State& s, int64_t draws) {
  while (draws > 0) {
    if (s.mti >= N) twist(s);
    const int64_t left = N - s.mti;
    const int64_t take = draws < left ? draws : left;
    s.mti += static_cast<int32_t>(take);
    draws -= take;
  }
}

bool same_state(const Mersenne_State& a, const Mersenne_State& b) {
  return a.mti == b.mti && std::memcmp(a.mt, b.mt, sizeof a.mt) == 0;
}
