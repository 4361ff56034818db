#include <cstddef>

#include "boost/Boosting_Model.h"

void pinball_loss(const std::vector<float>& y, const std::vector<float>& pred,
                  const std::vector<float>& targets, std::vector<float>& out) {
  const std::size_t K = targets.size();
  const std::size_t n = y.size();
  out.resize(K);
  for (std::size_t k = 0; k < K; ++k) {
    const float tau = targets[k];
    const float below = tau - 1.0f;  // weight of a prediction above the response
    const float* p = pred.data() + k * n;
    const float* yv = y.data();
    float s = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
      const float d = yv[i] - p[i];
      s = s + d * (d < 0.0f ? below : tau);
    }
    out[k] = s / static_cast<float>(n);
  }
}
