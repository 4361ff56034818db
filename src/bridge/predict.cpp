#include "bridge/routines.h"

extern "C" SEXP C_pgb_predict(SEXP, SEXP) { Rf_error("C_pgb_predict is not built yet"); }
