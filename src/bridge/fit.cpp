#include "bridge/routines.h"

extern "C" SEXP C_pgb_fit(SEXP, SEXP, SEXP, SEXP, SEXP) {
  Rf_error("C_pgb_fit is not built yet");
}
