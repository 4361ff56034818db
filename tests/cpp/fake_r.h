// A stand-in for the parts of the R runtime the core uses, so the core can be
// tested as plain C++. Uniform draws come from a script when one is set (to
// force a feature order, say), otherwise from a fixed simple generator.
#pragma once

#include <cstdint>
#include <vector>

#include "data/uniform_draws.h"

namespace fake_r {
void script_uniforms(const std::vector<double>& draws);  // consumed first, in order
void reset_generator(uint64_t seed = 1);
int64_t draws_made();
// Draws then come from R's Mersenne-Twister, from `state` on (until
// reset_generator), as R's own unif_rand would give them.
void use_mersenne(const Mersenne_State& state);
Mersenne_State mersenne_now();
// The Mersenne-Twister state R's set.seed(seed) makes.
Mersenne_State seeded_as_r_does(uint32_t seed);
}  // namespace fake_r
