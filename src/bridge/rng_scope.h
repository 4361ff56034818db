// R's random-number state, borrowed by native work that draws from unif_rand.
// Reading and writing .Random.seed run R code that can fail (a damaged seed,
// no memory), so both run through run_r_step and throw instead.
#pragma once

#include "data/uniform_draws.h"

void load_rng_state();  // GetRNGstate
void save_rng_state();  // PutRNGstate
// R's state as a Mersenne-Twister copy; false when R uses another kind.
bool copy_rng_state(Mersenne_State* out);
// Makes `state` R's state (the kind stays what it was).
void restore_rng_state(const Mersenne_State& state);

// Loads R's state when made; `keep()` writes the advanced state back once the
// work has succeeded. Work abandoned by an exception never reaches keep(), so
// R's .Random.seed stays as the call found it and a retry draws the same
// numbers.
class Rng_Scope {
 public:
  Rng_Scope() { load_rng_state(); }
  Rng_Scope(const Rng_Scope&) = delete;
  Rng_Scope& operator=(const Rng_Scope&) = delete;
  void keep() { save_rng_state(); }
};

// The same for a fit that draws through a model's Uniform_Draws: when R's
// generator is the Mersenne-Twister, the draws come from a copy of its state
// (exactly the numbers unif_rand would give, without a call into R for each)
// and keep() makes the advanced copy R's state; otherwise R's own stream is
// loaded and saved as Rng_Scope does.
class Fit_Draws {
 public:
  Fit_Draws();
  Fit_Draws(const Fit_Draws&) = delete;
  Fit_Draws& operator=(const Fit_Draws&) = delete;
  // Where the model draws from.
  Uniform_Draws draws() { return Uniform_Draws{copied_ ? &state_ : nullptr, 0}; }
  void keep();

 private:
  Mersenne_State state_;
  bool copied_ = false;
};
