#include "fake_r.h"

#include <cmath>
#include <cstring>
#include <deque>
#include <limits>

#include <R_ext/Arith.h>
#include <R_ext/Random.h>

namespace {

double make_na() {
  // R's NA: a NaN whose low word is 1954.
  uint64_t bits = 0x7FF00000000007A2ULL;
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

std::deque<double> scripted;
uint64_t state = 1;
int64_t draws = 0;
bool mersenne = false;
Mersenne_State mersenne_state;

}  // namespace

double R_NaReal = make_na();
double R_NaN = std::numeric_limits<double>::quiet_NaN();
double R_PosInf = std::numeric_limits<double>::infinity();
double R_NegInf = -std::numeric_limits<double>::infinity();
int R_NaInt = std::numeric_limits<int>::min();

int R_IsNA(double x) {
  if (!std::isnan(x)) return 0;
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return (bits & 0xFFFFFFFFULL) == 1954;
}
int R_IsNaN(double x) { return std::isnan(x) && !R_IsNA(x); }
int R_finite(double x) { return std::isfinite(x); }

double unif_rand(void) {
  ++draws;
  if (!scripted.empty()) {
    double u = scripted.front();
    scripted.pop_front();
    return u;
  }
  if (mersenne) return mersenne_unif(mersenne_state);
  state = state * 6364136223846793005ULL + 1442695040888963407ULL;
  return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
}
void GetRNGstate(void) {}
void PutRNGstate(void) {}

namespace fake_r {
void script_uniforms(const std::vector<double>& d) { scripted.assign(d.begin(), d.end()); }
void reset_generator(uint64_t seed) {
  scripted.clear();
  state = seed;
  draws = 0;
  mersenne = false;
}
void use_mersenne(const Mersenne_State& s) {
  mersenne = true;
  mersenne_state = s;
}
Mersenne_State mersenne_now() { return mersenne_state; }
// An initial scrambling by the congruential generator, which then fills the
// position slot and the 624 words; the position is then reset to "all words
// used".
Mersenne_State seeded_as_r_does(uint32_t seed) {
  for (int j = 0; j < 50; ++j) seed = 69069u * seed + 1u;
  seed = 69069u * seed + 1u;  // the position slot's value, overwritten below
  Mersenne_State s;
  for (int32_t i = 0; i < Mersenne_State::kWords; ++i) {
    seed = 69069u * seed + 1u;
    s.mt[i] = seed;
  }
  s.mti = Mersenne_State::kWords;
  return s;
}
int64_t draws_made() { return draws; }
}  // namespace fake_r
