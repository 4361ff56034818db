// Checks of R arguments shared by the routines. Each raises an R error that
// names the argument, so call them before the routine owns any C++ object.
#pragma once

#include <cstdint>
#include <vector>

#include "bridge/Boost_Params.h"
#include "data/RMatrix.h"

#include "data/RMatrix.h"
#include "data/response_scale.h"

#define R_NO_REMAP
#include <Rinternals.h>

struct Matrix_Shape {
  int32_t nrow;
  int32_t ncol;
};

// `x` must be a double matrix; returns its dimensions.
Matrix_Shape double_matrix_shape(SEXP x, const char* name);

// `y` must be a double vector of at least `n` values, each finite once
// narrowed to float (the models work in single precision).
void check_finite_responses(SEXP y, int32_t n, const char* name);

// The first n values of the double vector y narrowed to float (the model's
// responses). Allocates: call it where C++ objects may live.
std::vector<float> narrowed(SEXP y, int32_t n);

// The per-feature settings of `params` must fit the columns of `data`: one
// monotone constraint per column, none on a categorical column.
void check_feature_settings(const Boost_Params& params, const RMatrix& data);

// `y` must hold the responses of X's rows as `scale` says where they are
// (one per row of X's table, or per row of X), each finite once moved to
// the model's scale and narrowed.
void check_table_responses(SEXP y, const RMatrix& X, const Response_Scale& scale,
                           const char* name);
