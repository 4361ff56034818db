// Filling the double matrix the trees read from the columns of a feature
// table: the whole table, one column per thread at a time, or a block of
// rows at a time for a walk that reads the table in place.
#pragma once

#include <cstdint>
#include <vector>

// One column of the table: either doubles (`values`, less `offset` when
// `shift`) or integer codes (`codes`, mapped through `lookup` when given:
// code c becomes lookup[c - 1], and a code outside 1 .. n_lookup is missing).
struct Column_Source {
  const double* values = nullptr;
  bool shift = false;
  double offset = 0.0;
  const int32_t* codes = nullptr;
  const int32_t* lookup = nullptr;
  int32_t n_lookup = 0;
};

// Writes column j of `out` (n rows, column-major) from sources[j]. A NaN that
// is not R's NA becomes `na` (NA and NaN both mean missing, and R's NA test
// must see them alike); so does a missing code (`int_na`, R's NA_integer_).
void encode_columns(const std::vector<Column_Source>& sources, int64_t n, double na,
                    int32_t int_na, double* out, int32_t n_threads);

// A feature table read in place: its columns and what a missing value
// becomes.
struct Column_Table {
  std::vector<Column_Source> columns;
  double na = 0.0;
  int32_t int_na = 0;
};

// Rows first .. first + rows - 1 of every column, encoded as encode_columns
// encodes them, into `out` (rows x columns, column-major).
void encode_rows(const Column_Table& table, int64_t first, int32_t rows, double* out);
