#include <cstddef>

#include "boost/Boosting_Model.h"
#include "data/parallel.h"

namespace {

// Below this many row-level terms per thread the loss stays on one thread.
constexpr int64_t kValuesPerThread = 1 << 16;

}  // namespace

void pinball_loss(const std::vector<float>& y, const std::vector<float>& pred,
                  const std::vector<float>& targets, std::vector<float>& out, int32_t n_threads) {
  pinball_sums(y, pred, targets, out, n_threads);
  const float n = static_cast<float>(y.size());
  for (float& s : out) s = s / n;
}

void pinball_sums(const std::vector<float>& y, const std::vector<float>& pred,
                  const std::vector<float>& targets, std::vector<float>& out, int32_t n_threads) {
  const std::size_t K = targets.size();
  const std::size_t n = y.size();
  out.resize(K);
  // A level's sum runs over the rows in order on one thread; threads take
  // whole levels.
  const int32_t teams =
      threads_for(static_cast<int64_t>(n) * static_cast<int64_t>(K), kValuesPerThread, n_threads);
  parallel_for(static_cast<int64_t>(K), teams, [&](int64_t level) {
    const std::size_t k = static_cast<std::size_t>(level);
    const float tau = targets[k];
    const float below = tau - 1.0f;  // weight of a prediction above the response
    const float* p = pred.data() + k * n;
    const float* yv = y.data();
    float s = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
      const float d = yv[i] - p[i];
      s = s + d * (d < 0.0f ? below : tau);
    }
    out[k] = s;
  });
}
