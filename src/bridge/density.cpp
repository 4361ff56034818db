#include "bridge/routines.h"

extern "C" SEXP predict_cde_pgb_cpp(SEXP, SEXP, SEXP, SEXP) {
  Rf_error("predict_cde_pgb_cpp is not built yet");
}
