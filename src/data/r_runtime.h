// The few pieces of the R runtime the numeric core relies on: R's NA and
// infinity constants, its NA test and its uniform random stream. Nothing here
// touches R objects, so the core stays plain C++ and can be linked into a
// standalone test program that supplies these symbols itself.
#pragma once

#include <R_ext/Arith.h>
#include <R_ext/Random.h>
