// A feature table handed in from R. `columns` is a list of p vectors of
// `nrow` values each, or a double matrix of `nrow` rows whose columns `index`
// (1-based) are taken. Each column is doubles (less offsets[j] unless that is
// NA), integer codes (through lookups[[j]], an integer vector, unless NULL;
// without a lookup, an integer column read as numbers, less offsets[j]
// unless that is NA) or a column of a binned dataset (a list, see
// check_stored_column in column_table.cpp). The encoding routine, the
// prediction that reads the table in place and the fit's data take it.
#pragma once

#include <R.h>
#include <Rinternals.h>

#include <cstdint>

#include "data/encode_columns.h"

// Checks the arguments (an R error on the first fault, before any C++ object
// exists) and takes every column's data pointer, which may allocate for an
// ALTREP vector and so must happen before the work. Returns the row count.
int32_t check_column_table(SEXP columns, SEXP index, SEXP offsets, SEXP lookups, SEXP nrow);

// The checked table's columns, for the native work.
Column_Table column_table(SEXP columns, SEXP index, SEXP offsets, SEXP lookups, int32_t n);
