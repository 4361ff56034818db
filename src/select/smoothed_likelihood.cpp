#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "data/parallel.h"
#include "select/likelihood.h"

namespace {

// Standard Laplace distribution function; a NaN argument takes the lower form.
// std::exp on a float is the C library's single-precision exponential.
inline float laplace_cdf(float z) {
  const float half_tail = 0.5f * std::exp(-std::fabs(z));
  return z >= 0.0f ? 1.0f - half_tail : half_tail;
}

}  // namespace

namespace {

// Density of y[i] under row i, before the division by the span and the log.
inline float row_density(const float* tau, std::ptrdiff_t K, const float* pred, std::size_t rows,
                         std::size_t i, float yi, float inv) {
  float total = 0.0f;
  for (std::ptrdiff_t k = 0; k + 1 < K; ++k) {
    const float d_tau = tau[k + 1] - tau[k];
    const float a = pred[i + static_cast<std::size_t>(k) * rows];
    const float b = pred[i + static_cast<std::size_t>(k + 1) * rows];
    const float d_pred = b - a;
    const float z_a = (yi - a) * inv;
    const float z_b = (yi - b) * inv;
    if (d_pred > 0.0f) {
      total = total + (d_tau / d_pred) * (laplace_cdf(z_a) - laplace_cdf(z_b));
    } else if (d_pred == 0.0f) {
      // Flat segment: level spacing times the kernel at a, formed and added
      // in double and rounded once.
      const double e = static_cast<double>(std::exp(-std::fabs(z_a)));
      total = static_cast<float>(static_cast<double>(d_tau) * 0.5 * e * static_cast<double>(inv) +
                                 static_cast<double>(total));
    } else {  // falling, or NaN
      total = total + (-d_tau / d_pred) * (laplace_cdf(z_b) - laplace_cdf(z_a));
    }
  }
  return total;
}

constexpr int64_t kRowBlock = 4096;
// Below this many row-level terms per thread the rows stay on one thread.
constexpr int64_t kTermsPerThread = 1 << 15;

}  // namespace

float smoothed_log_likelihood(const float* levels_begin, const float* levels_end,
                              const float* pred, const float* y, int n, float h,
                              int32_t n_threads) {
  if (n <= 0) return 0.0f;
  const std::ptrdiff_t K = levels_end - levels_begin;
  const float* tau = levels_begin;
  const std::size_t rows = static_cast<std::size_t>(n);
  const float inv = 1.0f / h;
  // With fewer than two levels there is no interval and no span: 0 / 0.
  const float span = K >= 1 ? tau[K - 1] - tau[0] : 0.0f;

  const int32_t teams =
      threads_for(static_cast<int64_t>(rows) * static_cast<int64_t>(K), kTermsPerThread, n_threads);
  float sum = 0.0f;
  if (teams <= 1) {
    for (std::size_t i = 0; i < rows; ++i) {
      sum = sum + std::log(row_density(tau, K, pred, rows, i, y[i], inv) / span);
    }
    return sum;
  }
  // The rows' terms are formed in parallel, then summed in row order here.
  std::vector<float> terms(rows);
  parallel_blocks(static_cast<int64_t>(rows), kRowBlock, teams, [&](int64_t begin, int64_t end) {
    for (int64_t i = begin; i < end; ++i) {
      const std::size_t r = static_cast<std::size_t>(i);
      terms[r] = std::log(row_density(tau, K, pred, rows, r, y[r], inv) / span);
    }
  });
  for (std::size_t i = 0; i < rows; ++i) sum = sum + terms[i];
  return sum;
}
