#include "select/conditional_density.h"

#include <cmath>
#include <vector>

namespace {

inline double laplace_cdf(double z) {
  const double half_tail = 0.5 * std::exp(-std::fabs(z));
  return z >= 0.0 ? 1.0 - half_tail : half_tail;
}

}  // namespace

void conditional_density(const double* pred, std::size_t n, std::size_t K, const double* grid,
                         const double* y, std::size_t m, double h, double* out) {
  const double inv = 1.0 / h;
  const double span = grid[K - 1] - grid[0];
  const double norm = 1.0 / span;

  std::vector<double> d_tau(K - 1);
  for (std::size_t j = 0; j + 1 < K; ++j) d_tau[j] = grid[j + 1] - grid[j];
  std::vector<double> u(m);
  for (std::size_t r = 0; r < m; ++r) u[r] = y[r] * inv;

  for (std::size_t e = 0; e < n * m; ++e) out[e] = 0.0;

  // Per-row quantities of the current interval, computed once and reused for
  // every response; splitting the rows by case keeps the test out of the
  // inner loop.
  std::vector<double> a(n), b(n), c(n), w(n);
  std::vector<std::size_t> rising, flat;
  rising.reserve(n);
  flat.reserve(n);

  for (std::size_t j = 0; j + 1 < K; ++j) {
    rising.clear();
    flat.clear();
    const double* p_col = pred + j * n;
    const double* q_col = pred + (j + 1) * n;
    for (std::size_t i = 0; i < n; ++i) {
      const double p = p_col[i];
      const double q = q_col[i];
      a[i] = inv * p;
      if (q > p) {
        b[i] = inv * q;
        c[i] = d_tau[j] / (q - p);
        rising.push_back(i);
      } else {
        w[i] = (inv * d_tau[j]) * 0.5;
        flat.push_back(i);
      }
    }
    for (std::size_t r = 0; r < m; ++r) {
      double* col = out + r * n;
      const double ur = u[r];
      for (std::size_t i : rising) {
        col[i] = col[i] + c[i] * (laplace_cdf(ur - a[i]) - laplace_cdf(ur - b[i]));
      }
      for (std::size_t i : flat) col[i] = col[i] + std::exp(-std::fabs(ur - a[i])) * w[i];
    }
  }

  for (std::size_t e = 0; e < n * m; ++e) out[e] = out[e] * norm;
}
