#include "bridge/threads.h"

#include <cmath>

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

// What the build offers, as c(openmp, processors, thread_limit): 1 when it
// has OpenMP, the processors this process may run on and OpenMP's thread
// limit (OMP_THREAD_LIMIT); NA when unknown.
extern "C" SEXP C_thread_info() {
  SEXP out = PROTECT(Rf_allocVector(INTSXP, 3));
  int* v = INTEGER(out);
  v[0] = threads_available() ? 1 : 0;
#ifdef _OPENMP
  v[1] = omp_get_num_procs();
  v[2] = omp_get_thread_limit();
#else
  v[1] = NA_INTEGER;
  v[2] = NA_INTEGER;
#endif
  UNPROTECT(1);
  return out;
}
