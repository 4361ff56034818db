// Entry point of the shared library: R calls it when it loads the package.
// It sits at the top of src/ (the code lives in the subsystem directories)
// so that R's package tools see a source directory.
#include "bridge/registration.h"

extern "C" void R_init_veltrask(DllInfo* dll) { register_routines(dll); }
