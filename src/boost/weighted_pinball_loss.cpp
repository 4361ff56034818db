/*
 * Computes one weighted mean pinball loss per level from predictions laid out level after level, n
 * values apart. The weight total is summed once beforehand and only read by the level tasks, each
 * of which writes its own entry of `out`.
 */
#include <cstddef>

#include "boost/Boosting_Model.h"
#include "data/parallel.h"

namespace {

constexpr int64_t kValuesPerThread = 1 << 16;

}  // namespace

void pinball_loss(const std::vector<float>& y, const std::vector<float>& pred,
                  const std::vector<float>& targets, std::vector<float>& out,
                  const std::vector<float>& weights, int32_t n_threads) {
  const std::size_t K = targets.size();
  const std::size_t n = y.size();
  out.resize(K);
  float total = 0.0f;
  for (std::size_t i = 0; i < n; ++i) total = total + weights[i];
  // As the unweighted loss: one thread per level, rows in order.
  const int32_t teams =
      threads_for(static_cast<int64_t>(n) * static_cast<int64_t>(K), kValuesPerThread, n_threads);
  parallel_for(static_cast<int64_t>(K), teams, [&](int64_t level) {
    const std::size_t k = static_cast<std::size_t>(level);
    const float tau = targets[k];
    const float below = tau - 1.0f;
    const float* p = pred.data() + k * n;
    const float* yv = y.data();
    const float* wv = weights.data();
    float s = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
      const float d = yv[i] - p[i];
      // At tau = 0.9 a residual of 2 costs 2 * 0.9 = 1.8, and one of -2 costs -2 * -0.1 = 0.2.
      s = s + (d * (d < 0.0f ? below : tau)) * wv[i];
    }
    out[k] = s / total;
  });
}
