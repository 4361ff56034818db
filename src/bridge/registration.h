// Registration of the .Call routines with R (the table is in init.cpp).
#pragma once

#include <R_ext/Rdynload.h>

// Registers every routine and turns off dynamic symbol lookup, so that R
// finds the routines only through the table.
void register_routines(DllInfo* dll);
