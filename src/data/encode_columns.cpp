#include "data/encode_columns.h"

#include <cmath>
#include <cstddef>

#include "data/parallel.h"
#include "data/r_runtime.h"

namespace {

// Below this many values per thread the columns stay on one thread.
constexpr int64_t kValuesPerThread = 1 << 18;

// The value of a double: less the offset (in double, NaN and NA included, as
// R's own subtraction did before, so the bits of every number stay what they
// were), and a NaN that is not NA as missing unless the column keeps it.
inline double number_value(const Column_Source& source, double x, double na) {
  const double v = source.shift ? x - source.offset : x;
  return !source.keeps_nan && std::isnan(v) && !is_na_value(v) ? na : v;
}

inline double code_value(const Column_Source& source, int32_t code, double na, int32_t int_na) {
  if (source.lookup != nullptr && code != int_na) {
    code = code >= 1 && code <= source.n_lookup ? source.lookup[code - 1] : int_na;
  }
  if (code == int_na) return na;
  const double v = static_cast<double>(code);
  return source.shift ? v - source.offset : v;
}

template <typename Code>
inline double rank_value(const Column_Source& source, int64_t row, double na) {
  const Code code = static_cast<const Code*>(source.stored)[row];
  return code == 0 ? na : static_cast<double>(source.distinct[code - 1]);
}

template <typename Code>
inline double level_value(const Column_Source& source, int64_t row, double na) {
  const Code code = static_cast<const Code*>(source.stored)[row];
  return code == 0 ? na : static_cast<double>(code);
}

// number_value over rows row_of(0) .. row_of(n - 1) of a double column. The
// column's settings are read once: `out` is double, as the offset is, so the
// compiler could not keep them out of the loop itself.
template <typename RowOf>
void encode_numbers(const Column_Source& source, const RowOf& row_of, int64_t n, double na,
                    double* out) {
  const double* values = source.values;
  if (!source.shift && source.keeps_nan) {
    for (int64_t i = 0; i < n; ++i) out[i] = values[row_of(i)];
    return;
  }
  Column_Source own = source;
  for (int64_t i = 0; i < n; ++i) out[i] = number_value(own, values[row_of(i)], na);
}

// Writes the values of rows row_of(0) .. row_of(n - 1) of a column to out[0 .. n-1].
template <typename RowOf>
void encode_source(const Column_Source& source, const RowOf& row_of, int64_t n, double na,
                   int32_t int_na, double* out) {
  switch (source.kind) {
    case Stored_Kind::none:
      if (source.codes != nullptr) {
        const int32_t* codes = source.codes;
        for (int64_t i = 0; i < n; ++i) out[i] = code_value(source, codes[row_of(i)], na, int_na);
      } else {
        encode_numbers(source, row_of, n, na, out);
      }
      return;
    case Stored_Kind::rank8:
      for (int64_t i = 0; i < n; ++i) out[i] = rank_value<uint8_t>(source, row_of(i), na);
      return;
    case Stored_Kind::rank16:
      for (int64_t i = 0; i < n; ++i) out[i] = rank_value<uint16_t>(source, row_of(i), na);
      return;
    case Stored_Kind::floats: {
      const float* values = static_cast<const float*>(source.stored);
      for (int64_t i = 0; i < n; ++i) {
        const float v = values[row_of(i)];
        out[i] = std::isnan(v) ? na : static_cast<double>(v);
      }
      return;
    }
    case Stored_Kind::level8:
      for (int64_t i = 0; i < n; ++i) out[i] = level_value<uint8_t>(source, row_of(i), na);
      return;
    case Stored_Kind::level16:
      for (int64_t i = 0; i < n; ++i) out[i] = level_value<uint16_t>(source, row_of(i), na);
      return;
    case Stored_Kind::level32:
      for (int64_t i = 0; i < n; ++i) out[i] = level_value<uint32_t>(source, row_of(i), na);
      return;
  }
}

}  // namespace

double encoded_value(const Column_Source& source, int64_t row, double na, int32_t int_na) {
  double out = 0.0;  // every stored kind writes it; the compiler cannot see that
  encode_source(source, [row](int64_t) { return row; }, 1, na, int_na, &out);
  return out;
}

void encode_column(const Column_Source& source, int64_t first, int64_t n, const int32_t* rows,
                   double na, int32_t int_na, double* out) {
  if (rows != nullptr) {
    encode_source(source, [rows](int64_t i) { return static_cast<int64_t>(rows[i]); }, n, na,
                  int_na, out);
  } else {
    encode_source(source, [first](int64_t i) { return first + i; }, n, na, int_na, out);
  }
}

void encode_columns(const std::vector<Column_Source>& sources, int64_t n, double na,
                    int32_t int_na, double* out, int32_t n_threads) {
  const int64_t p = static_cast<int64_t>(sources.size());
  const int32_t teams = threads_for(n * p, kValuesPerThread, n_threads);
  parallel_for(p, teams, [&](int64_t j) {
    const Column_Source& source = sources[static_cast<std::size_t>(j)];
    double* column = out + static_cast<std::size_t>(j) * static_cast<std::size_t>(n);
    encode_source(source, [](int64_t i) { return i; }, n, na, int_na, column);
  });
}

void encode_rows(const Column_Table& table, int64_t first, int32_t rows, double* out) {
  for (std::size_t j = 0; j < table.columns.size(); ++j) {
    double* column = out + j * static_cast<std::size_t>(rows);
    encode_source(table.columns[j], [first](int64_t i) { return first + i; }, rows, table.na,
                  table.int_na, column);
  }
}

void encode_listed_rows(const Column_Table& table, const int32_t* rows, int32_t count,
                        double* out) {
  for (std::size_t j = 0; j < table.columns.size(); ++j) {
    double* column = out + j * static_cast<std::size_t>(count);
    encode_source(table.columns[j], [rows](int64_t i) { return static_cast<int64_t>(rows[i]); },
                  count, table.na, table.int_na, column);
  }
}
