#include "select/conditional_density.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "data/parallel.h"

namespace {

inline double laplace_cdf(double z) {
  const double half_tail = 0.5 * std::exp(-std::fabs(z));
  return z >= 0.0 ? 1.0 - half_tail : half_tail;
}

}  // namespace

namespace {

// Rows per block: a block's per-row quantities stay in cache across every
// response. Threads take whole blocks; every entry is summed over the
// intervals in order by one thread.
constexpr std::size_t kRowBlock = 512;
// Entries (rows x responses x intervals) per thread below which the
// densities stay on one thread.
constexpr int64_t kTermsPerThread = 1 << 15;

void density_block(const double* pred, std::size_t n, std::size_t K, const double* d_tau,
                   const double* u, std::size_t m, double inv, double norm, std::size_t begin,
                   std::size_t end, double* out) {
  for (std::size_t r = 0; r < m; ++r) {
    for (std::size_t i = begin; i < end; ++i) out[i + r * n] = 0.0;
  }

  // Per-row quantities of the current interval, computed once and reused for
  // every response; splitting the rows by case keeps the test out of the
  // inner loop.
  const std::size_t len = end - begin;
  std::vector<double> a(len), b(len), c(len), w(len);
  std::vector<std::size_t> rising, flat;
  rising.reserve(len);
  flat.reserve(len);

  for (std::size_t j = 0; j + 1 < K; ++j) {
    rising.clear();
    flat.clear();
    const double* p_col = pred + j * n;
    const double* q_col = pred + (j + 1) * n;
    for (std::size_t t = 0; t < len; ++t) {
      const double p = p_col[begin + t];
      const double q = q_col[begin + t];
      a[t] = inv * p;
      if (q > p) {
        b[t] = inv * q;
        c[t] = d_tau[j] / (q - p);
        rising.push_back(t);
      } else {
        w[t] = (inv * d_tau[j]) * 0.5;
        flat.push_back(t);
      }
    }
    for (std::size_t r = 0; r < m; ++r) {
      double* col = out + r * n + begin;
      const double ur = u[r];
      for (std::size_t t : rising) {
        col[t] = col[t] + c[t] * (laplace_cdf(ur - a[t]) - laplace_cdf(ur - b[t]));
      }
      for (std::size_t t : flat) col[t] = col[t] + std::exp(-std::fabs(ur - a[t])) * w[t];
    }
  }

  for (std::size_t r = 0; r < m; ++r) {
    for (std::size_t i = begin; i < end; ++i) out[i + r * n] = out[i + r * n] * norm;
  }
}

}  // namespace

void conditional_density(const double* pred, std::size_t n, std::size_t K, const double* grid,
                         const double* y, std::size_t m, double h, double* out,
                         int32_t n_threads) {
  const double inv = 1.0 / h;
  const double span = grid[K - 1] - grid[0];
  const double norm = 1.0 / span;

  std::vector<double> d_tau(K - 1);
  for (std::size_t j = 0; j + 1 < K; ++j) d_tau[j] = grid[j + 1] - grid[j];
  std::vector<double> u(m);
  for (std::size_t r = 0; r < m; ++r) u[r] = y[r] * inv;

  const double terms = static_cast<double>(n) * static_cast<double>(m) * static_cast<double>(K);
  const int64_t work = terms > 4e18 ? INT64_MAX : static_cast<int64_t>(terms);
  // Blocks no bigger than an even share, so that every thread has rows.
  const int32_t teams = threads_for(work, kTermsPerThread, n_threads);
  const std::size_t share = (n + static_cast<std::size_t>(teams) - 1) / static_cast<std::size_t>(teams);
  const std::size_t block = share < kRowBlock ? (share > 0 ? share : 1) : kRowBlock;
  parallel_blocks(static_cast<int64_t>(n), static_cast<int64_t>(block), teams,
                  [&](int64_t begin, int64_t end) {
                    density_block(pred, n, K, d_tau.data(), u.data(), m, inv, norm,
                                  static_cast<std::size_t>(begin), static_cast<std::size_t>(end),
                                  out);
                  });
}
