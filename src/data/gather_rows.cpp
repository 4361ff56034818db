#include "data/gather_rows.h"

#include <cstddef>

#include "data/parallel.h"

namespace {

// Below this many values per thread the copy stays on one thread.
constexpr int64_t kValuesPerThread = 1 << 18;

}  // namespace

void gather_rows(const double* data, int64_t nrow, int32_t ncol, const int32_t* rows, int64_t n,
                 double* out, int32_t n_threads) {
  const int32_t teams = threads_for(n * ncol, kValuesPerThread, n_threads);
  parallel_for(ncol, teams, [&](int64_t j) {
    const double* column = data + static_cast<std::size_t>(j) * static_cast<std::size_t>(nrow);
    double* to = out + static_cast<std::size_t>(j) * static_cast<std::size_t>(n);
    for (int64_t k = 0; k < n; ++k) to[k] = column[rows[k]];
  });
}
