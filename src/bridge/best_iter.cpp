#include "bridge/routines.h"

extern "C" SEXP C_pgb_best_iter(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP) {
  Rf_error("C_pgb_best_iter is not built yet");
}
