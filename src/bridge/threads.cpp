#include "bridge/threads.h"

#include <cmath>
#include <cstdlib>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

#include "data/parallel.h"

int32_t call_threads() {
  SEXP value = Rf_GetOption1(Rf_install("veltrask.threads"));
  if (Rf_isNull(value)) return 1;
  if ((TYPEOF(value) != INTSXP && TYPEOF(value) != REALSXP) || XLENGTH(value) != 1) {
    Rf_error("the option `veltrask.threads` must be one positive whole number");
  }
  const double n = Rf_asReal(value);
  if (!(n >= 1.0 && n <= 2147483647.0) || std::floor(n) != n) {
    Rf_error("the option `veltrask.threads` must be one positive whole number");
  }
  return static_cast<int32_t>(n);
}

// How long a waiting thread spins before it sleeps, in microseconds: the
// option `veltrask.spin` (a whole number from 0 to 10 000), 0 when it is not
// set or not such a number. Read once per call, by the call's team.
int32_t call_spin() {
  SEXP value = Rf_GetOption1(Rf_install("veltrask.spin"));
  if ((TYPEOF(value) != INTSXP && TYPEOF(value) != REALSXP) || XLENGTH(value) != 1) return 0;
  const double us = Rf_asReal(value);
  if (!(us >= 0.0 && us <= 10000.0) || std::floor(us) != us) return 0;
  return static_cast<int32_t>(us);
}

// What the build offers, as c(threads, processors, thread_limit): 1 when it
// can share loops out over threads, the processors this process may run on
// and OMP_THREAD_LIMIT when set (a cap the package keeps honouring); NA when
// unknown.
extern "C" SEXP C_thread_info() {
  SEXP out = PROTECT(Rf_allocVector(INTSXP, 3));
  int* v = INTEGER(out);
  v[0] = threads_available() ? 1 : 0;
  v[1] = NA_INTEGER;
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) v[1] = CPU_COUNT(&set);
#endif
  if (v[1] == NA_INTEGER) {
    const unsigned processors = std::thread::hardware_concurrency();
    if (processors > 0) v[1] = static_cast<int>(processors);
  }
  v[2] = NA_INTEGER;
  const char* limit = std::getenv("OMP_THREAD_LIMIT");
  if (limit != nullptr) {
    char* end = nullptr;
    const long n = std::strtol(limit, &end, 10);
    if (end != limit && *end == '\0' && n >= 1 && n <= 2147483647L) v[2] = static_cast<int>(n);
  }
  UNPROTECT(1);
  return out;
}
