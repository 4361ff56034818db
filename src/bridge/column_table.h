// A feature table handed in from R. `columns` is a list of p vectors of
// `nrow` values each, or a double matrix of `nrow` rows whose columns `index`
// (1-based) are taken. Each column is doubles (less offsets[j] unless that is
// NA) or integer codes (through lookups[[j]], an integer vector, unless
// NULL). Both the encoding routine and the prediction that reads the table
// in place take it.
#pragma once

#include <R.h>
#include <Rinternals.h>

#include <cstdint>

#include "data/encode_columns.h"

// Checks the arguments (an R error on the first fault, before any C++ object
// exists) and takes every column's data pointer, which may allocate for an
// ALTREP vector and so must happen before the work. Returns the row count.
// With `as_matrix` the table must fit a matrix of at most 2^31 - 1 values.
int32_t check_column_table(SEXP columns, SEXP index, SEXP offsets, SEXP lookups, SEXP nrow,
                           bool as_matrix);

// The checked table's columns, for the native work.
Column_Table column_table(SEXP columns, SEXP index, SEXP offsets, SEXP lookups, int32_t n);
