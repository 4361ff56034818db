// Filling the double matrix the trees read from the columns of a feature
// table: the whole table, one column per thread at a time, or a block of
// rows at a time for a walk that reads the table in place.
#pragma once

#include <cstdint>
#include <vector>

// How a column of a binned dataset keeps its values (data/dataset_column.h):
// the rank of each row's value among the column's distinct values (0 for
// missing) in one or two bytes, the values themselves in single precision
// (NaN for missing), or a categorical column's level codes (0 for missing).
enum class Stored_Kind : uint8_t { none, rank8, rank16, floats, level8, level16, level32 };

// One column of the table: either doubles (`values`, less `offset` when
// `shift`), integer codes (`codes`, mapped through `lookup` when given:
// code c becomes lookup[c - 1], and a code outside 1 .. n_lookup is missing;
// less `offset` when `shift`, for an integer column read as numbers), or a
// column of a binned dataset (`stored`, of kind `kind`; a rank column's
// distinct values, ascending, in `distinct`).
struct Column_Source {
  const double* values = nullptr;
  bool shift = false;
  double offset = 0.0;
  const int32_t* codes = nullptr;
  const int32_t* lookup = nullptr;
  int32_t n_lookup = 0;
  // Whether a NaN that is not R's NA stays what it is. Tables handed in from
  // R count it as missing (NA and NaN both are, and R's NA test must see them
  // alike); a matrix given to the routines as it is keeps it, and the trees
  // then send it right at a numeric split.
  bool keeps_nan = false;
  Stored_Kind kind = Stored_Kind::none;
  const void* stored = nullptr;
  const float* distinct = nullptr;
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

// The same for the rows listed in rows[0 .. count - 1], into `out` (count x
// columns, column-major).
void encode_listed_rows(const Column_Table& table, const int32_t* rows, int32_t count,
                        double* out);

// Row `row` of `source` as encode_columns encodes it.
double encoded_value(const Column_Source& source, int64_t row, double na, int32_t int_na);

// Rows first .. first + n - 1 of `source` (rows[0 .. n - 1] when `rows` is
// given), encoded as encode_columns encodes them, into out[0 .. n - 1].
void encode_column(const Column_Source& source, int64_t first, int64_t n, const int32_t* rows,
                   double na, int32_t int_na, double* out);
