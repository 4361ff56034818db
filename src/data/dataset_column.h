// How a binned dataset keeps one column, in as few bytes a row as keep every
// value a fit may need. A fit bins the rows it trains on (a fit that holds
// rows out, and each fold of a cross-validation, bins fewer rows than the
// dataset has), and rows outside a tree's sample are routed by value where
// a bin straddles a threshold; so a numeric column keeps each row's value in
// single precision, the precision the trees use: as its rank among the
// column's distinct values in one byte (at most 255 of them) or two (at most
// 65 535), else as the float itself. A categorical column keeps its level
// codes in one, two or four bytes. Missing is rank or code 0 (NaN as a
// float), and a NaN that is not NA counts as missing, as in tables from R.
#pragma once

#include <cstdint>
#include <vector>

#include "data/encode_columns.h"

// A numeric column's values as the trees read them (NaN for missing) and
// how it is best kept.
struct Numeric_Plan {
  Stored_Kind kind = Stored_Kind::floats;
  std::vector<float> values;    // per row, NaN for missing
  std::vector<float> distinct;  // ascending, for rank kinds
};

// Reads column `source` (n rows) and chooses its storage. Ranks need the
// distinct values to be told apart by comparison, so a column holding both
// -0 and +0 keeps its floats.
Numeric_Plan plan_numeric(const Column_Source& source, int64_t n, double na, int32_t int_na);

// Bytes a row of a column of `kind` takes.
int32_t stored_width(Stored_Kind kind);

// The kind of a categorical column of `n_levels` levels.
Stored_Kind level_kind(int32_t n_levels);

// Writes the column's rows (n of them) in the plan's kind into `out`
// (n * stored_width bytes).
void store_numeric(const Numeric_Plan& plan, int64_t n, void* out);

// Writes a categorical column's level codes (0 for missing or out of 1 ..
// n_levels) in level_kind(n_levels) into `out`.
void store_levels(const Column_Source& source, int64_t n, int32_t n_levels, double na,
                  int32_t int_na, void* out);
