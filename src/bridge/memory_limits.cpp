#include <cmath>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#endif

#include "bridge/routines.h"

namespace {

// A resource limit in bytes; Inf when there is none (or none can be read).
double soft_limit(int resource) {
#if defined(__unix__) || defined(__APPLE__)
  struct rlimit limit;
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return R_PosInf;
  return static_cast<double>(limit.rlim_cur);
#else
  (void)resource;
  return R_PosInf;
#endif
}

}  // namespace

// The soft limits on this process's address space and data segment
// (`ulimit -v` and `ulimit -d`), in bytes: c(address_space, data); Inf where
// there is none.
extern "C" SEXP C_memory_limits() {
  SEXP out = PROTECT(Rf_allocVector(REALSXP, 2));
#if defined(__unix__) || defined(__APPLE__)
  REAL(out)[0] = soft_limit(RLIMIT_AS);
  REAL(out)[1] = soft_limit(RLIMIT_DATA);
#else
  REAL(out)[0] = R_PosInf;
  REAL(out)[1] = R_PosInf;
#endif
  UNPROTECT(1);
  return out;
}
