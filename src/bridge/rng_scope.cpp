#include "bridge/rng_scope.h"

#include <R_ext/Random.h>
#include <Rinternals.h>

#include "bridge/call_failure.h"

namespace {

void get_state(void*) { GetRNGstate(); }
void put_state(void*) { PutRNGstate(); }

// .Random.seed of the Mersenne-Twister: the kind code, the position, the 624 words.
constexpr R_xlen_t kMersenneSeedLength = 2 + Mersenne_State::kWords;
constexpr int kMersenneKind = 3;

SEXP current_seed() { return Rf_findVarInFrame(R_GlobalEnv, Rf_install(".Random.seed")); }

bool is_mersenne_seed(SEXP seed) {
  if (TYPEOF(seed) != INTSXP || XLENGTH(seed) != kMersenneSeedLength) return false;
  const int* v = INTEGER(seed);
  return v[0] != NA_INTEGER && v[0] >= 0 && v[0] % 100 == kMersenneKind && v[1] >= 0 &&
         v[1] <= Mersenne_State::kWords;
}

struct State_Copy {
  Mersenne_State* state;
  bool copied;
};

void copy_state(void* data) {
  State_Copy* copy = static_cast<State_Copy*>(data);
  copy->copied = false;
  // Loading and saving leaves .Random.seed holding the state the next draw
  // starts from (seeded first if there was none, checked as R checks it).
  GetRNGstate();
  PutRNGstate();
  SEXP seed = current_seed();
  if (!is_mersenne_seed(seed)) return;
  const int* v = INTEGER(seed);
  copy->state->mti = v[1];
  for (int32_t i = 0; i < Mersenne_State::kWords; ++i) {
    copy->state->mt[i] = static_cast<uint32_t>(v[i + 2]);
  }
  copy->copied = true;
}

void restore_state(void* data) {
  const Mersenne_State* state = static_cast<const Mersenne_State*>(data);
  SEXP old = current_seed();
  // The kind code stays what it was (it also records the normal and sample kinds).
  if (!is_mersenne_seed(old)) Rf_error("the random number state changed during the search");
  const int kind = INTEGER(old)[0];
  SEXP seed = PROTECT(Rf_allocVector(INTSXP, kMersenneSeedLength));
  int* v = INTEGER(seed);
  v[0] = kind;
  v[1] = state->mti;
  for (int32_t i = 0; i < Mersenne_State::kWords; ++i) v[i + 2] = static_cast<int>(state->mt[i]);
  Rf_defineVar(Rf_install(".Random.seed"), seed, R_GlobalEnv);
  UNPROTECT(1);
  GetRNGstate();  // R's own generator continues from the written state
}

}  // namespace

bool copy_rng_state(Mersenne_State* out) {
  State_Copy copy{out, false};
  run_r_step(copy_state, &copy, "copying the random number state");
  return copy.copied;
}

void restore_rng_state(const Mersenne_State& state) {
  run_r_step(restore_state, const_cast<Mersenne_State*>(&state),
             "restoring the random number state");
}

void load_rng_state() { run_r_step(get_state, nullptr, "loading the random number state"); }
void save_rng_state() { run_r_step(put_state, nullptr, "saving the random number state"); }

Fit_Draws::Fit_Draws() {
  copied_ = copy_rng_state(&state_);
  if (!copied_) load_rng_state();
}

void Fit_Draws::keep() {
  if (copied_) {
    restore_rng_state(state_);
  } else {
    save_rng_state();
  }
}
