#include "bridge/rng_scope.h"

#include <R_ext/Random.h>

#include "bridge/call_failure.h"

namespace {

void get_state(void*) { GetRNGstate(); }
void put_state(void*) { PutRNGstate(); }

}  // namespace

void load_rng_state() { run_r_step(get_state, nullptr, "loading the random number state"); }
void save_rng_state() { run_r_step(put_state, nullptr, "saving the random number state"); }
