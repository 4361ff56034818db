/*
 * Settles how many features a tree may split on, then draws that many without repeats by a partial
 * shuffle.
 */
#include "boost/feature_sample.h"

#include <algorithm>
#include <cmath>
#include <utility>

int32_t features_per_tree(float fraction, int32_t n_features) {
  if (n_features <= 0) return 0;
  const double wanted = std::floor(static_cast<double>(fraction) * n_features + 0.5);
  // The negated test also turns a NaN share into one feature.
  if (!(wanted >= 1.0)) return 1;
  return wanted >= n_features ? n_features : static_cast<int32_t>(wanted);
}

void draw_features(Uniform_Draws& draws, int32_t n_features, int32_t count,
                   std::vector<int32_t>& order, std::vector<char>& allowed) {
  const int32_t F = n_features;
  order.resize(static_cast<std::size_t>(F));
  for (int32_t f = 0; f < F; ++f) order[f] = f;
  if (count >= F) {
    allowed.assign(static_cast<std::size_t>(F), 1);
    return;
  }
  allowed.assign(static_cast<std::size_t>(F), 0);
  for (int32_t t = 0; t < count; ++t) {
    const double u = draws.next();
    // With F = 5, t = 1 and u = 0.6, floor(4 * 0.6) = 2, so entry 3 is picked; entries before t
    // are already drawn and stay put.
    const double d = std::floor(static_cast<double>(static_cast<float>(F - t)) * u);
    int32_t pick = static_cast<int32_t>(d) + t;
    pick = std::min(std::max(pick, t), F - 1);
    std::swap(order[t], order[pick]);
    allowed[order[t]] = 1;
  }
}
