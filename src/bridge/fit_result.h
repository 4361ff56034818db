// The list a fit routine returns to R, and its filling from the model.
#pragma once

#include <cstdint>
#include <initializer_list>

#define R_NO_REMAP
#include <Rinternals.h>

#include "boost/Boosting_Model.h"

// A new list (unprotected) named "loss", "model_ptr", "targets", then "stop"
// with `with_stop` (with a relative tolerance the list also says how the fit
// ended; without one it keeps its three elements), then the names in `extra`;
// every element NULL until filled.
SEXP new_result_list(bool with_stop, std::initializer_list<const char*> extra = {});

struct Fit_Output {
  SEXP result;                 // protected by the caller
  const Boosting_Model* model;
  int32_t n_trees;
};

// Fills "loss", "targets" and, when the list has it, "stop". Runs through
// run_r_step: an R error here (allocation) returns to the caller instead of
// jumping over the model it still owns.
void store_results(void* data);
