#include "data/encode_columns.h"

#include <cmath>
#include <cstddef>

#include "data/parallel.h"
#include "data/r_runtime.h"

namespace {

// Below this many values per thread the columns stay on one thread.
constexpr int64_t kValuesPerThread = 1 << 18;

// Values first .. first + n - 1 of a column.
void encode_values(const Column_Source& source, int64_t first, int64_t n, double na,
                   double* out) {
  const double* values = source.values + first;
  const double offset = source.offset;
  // The offset is taken off in double, NaN and NA included, as R's own
  // subtraction did before: the bits of every number stay what they were.
  for (int64_t i = 0; i < n; ++i) {
    const double v = source.shift ? values[i] - offset : values[i];
    out[i] = std::isnan(v) && !is_na_value(v) ? na : v;
  }
}

void encode_codes(const Column_Source& source, int64_t first, int64_t n, double na,
                  int32_t int_na, double* out) {
  const int32_t* codes = source.codes + first;
  const int32_t* lookup = source.lookup;
  const int32_t n_lookup = source.n_lookup;
  for (int64_t i = 0; i < n; ++i) {
    int32_t code = codes[i];
    if (lookup != nullptr && code != int_na) {
      code = code >= 1 && code <= n_lookup ? lookup[code - 1] : int_na;
    }
    out[i] = code == int_na ? na : static_cast<double>(code);
  }
}

}  // namespace

void encode_columns(const std::vector<Column_Source>& sources, int64_t n, double na,
                    int32_t int_na, double* out, int32_t n_threads) {
  const int64_t p = static_cast<int64_t>(sources.size());
  const int32_t teams = threads_for(n * p, kValuesPerThread, n_threads);
  parallel_for(p, teams, [&](int64_t j) {
    const Column_Source& source = sources[static_cast<std::size_t>(j)];
    double* column = out + static_cast<std::size_t>(j) * static_cast<std::size_t>(n);
    if (source.codes != nullptr) {
      encode_codes(source, 0, n, na, int_na, column);
    } else {
      encode_values(source, 0, n, na, column);
    }
  });
}

void encode_rows(const Column_Table& table, int64_t first, int32_t rows, double* out) {
  for (std::size_t j = 0; j < table.columns.size(); ++j) {
    const Column_Source& source = table.columns[j];
    double* column = out + j * static_cast<std::size_t>(rows);
    if (source.codes != nullptr) {
      encode_codes(source, first, rows, table.na, table.int_na, column);
    } else {
      encode_values(source, first, rows, table.na, column);
    }
  }
}
