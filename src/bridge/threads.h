// The number of threads a routine may use. It is the R option
// `veltrask.threads`, which veltrask_set_threads() and the `threads`
// arguments of the R functions set; the routines read it on entry, so their
// argument lists stay as they are.
#pragma once

#include <cstdint>

#define R_NO_REMAP
#include <Rinternals.h>

// The option's value; 1 when it is unset. Raises an R error when it is not a
// positive whole number, so call it before the routine owns C++ objects.
int32_t call_threads();

// How long the call's waiting threads spin before they sleep, in
// microseconds (data/thread_team.h): the option `veltrask.spin`; 0, waiting
// asleep at once, when it is unset or malformed.
int32_t call_spin();

extern "C" SEXP C_thread_info();
