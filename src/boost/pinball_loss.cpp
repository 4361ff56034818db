#include <cstddef>

#include "boost/Boosting_Model.h"

void pinball_loss(const std::vector<float>& y, const std::vector<float>& pred,
                  const std::vector<float>& targets, std::vector<float>& out) {
  const std::size_t K = targets.size();
  const std::size_t n = y.size();
  out.resize(K);
  for (std::size_t k = 0; k < K; ++k) {
    const float tau = targets[k];
    const float* p = pred.data() + k * n;
    float s = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
      float d = y[i] - p[i];
      float c = d < 0.0f ? tau - 1.0f : tau;
      s = s + d * c;
    }
    out[k] = s / static_cast<float>(n);
  }
}
