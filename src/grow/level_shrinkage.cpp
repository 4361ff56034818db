#include "grow/level_shrinkage.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "grow/feature_scan.h"

namespace {

// A level's size: its rows, or with case weights its weight sum.
double size_of(const NodeHistFeature& nf, int32_t b) {
  return weighted(nf) ? static_cast<double>(nf.bin(b).mass) : static_cast<double>(nf.bin(b).count);
}

}  // namespace

double level_prior(const NodeHistFeature& nf, const std::vector<int32_t>& occupied,
                   const BinTotals& total, float smoothing) {
  // Variance components in double: the float sums are exact inputs, and the
  // differences below cancel heavily when the levels hardly differ.
  const double N = weighted(nf) ? static_cast<double>(total.mass) : total.count;
  const double k = static_cast<double>(occupied.size());
  const double S = total.sum;
  const double Q = total.sq_sum;
  double fitted = 0.0;      // sum over levels of S_b^2 / n_b
  double sq_counts = 0.0;   // sum over levels of n_b^2
  for (int32_t b : occupied) {
    const double n = size_of(nf, b);
    const double s = nf.bin(b).sum;
    fitted += s * s / n;
    sq_counts += n * n;
  }
  const double between = fitted - S * S / N;
  // The noise the levels' spread is measured against: the within-level
  // variance, pooled with the node's variance in proportion to the levels'
  // degrees of freedom. Where most levels hold one or two rows the within
  // estimate rests on few degrees of freedom, and a small one by chance
  // would leave noise levels unshrunk; where levels are large it dominates,
  // so a strong level effect does not inflate the noise.
  const double total_var = (Q - S * S / N) / (N - 1.0);
  double noise = ((Q - fitted) + (k - 1.0) * total_var) / (N - 1.0);
  if (!(noise > 0.0)) noise = 0.0;
  const double rows_per_level = (N - sq_counts / N) / (k - 1.0);
  const double signal = (between / (k - 1.0) - noise) / rows_per_level;
  if (!(signal > 0.0) || !std::isfinite(signal)) return kNoLevelEffect;
  return static_cast<double>(smoothing) * noise / signal;
}

void fit_level_priors(const NodeHist& root, const std::vector<int32_t>& categorical,
                      float smoothing, std::vector<double>& priors) {
  const std::size_t F = root.features.size();
  priors.assign(F, kNoLevelEffect);
  std::vector<int32_t> occupied;
  for (std::size_t f = 0; f < F; ++f) {
    if (f >= categorical.size() || categorical[f] == 0) continue;
    const NodeHistFeature& nf = root.features[f];
    const BinTotals total = collect_occupied(nf, occupied);
    if (total.count <= 1 || occupied.size() <= 1) continue;
    const double prior = level_prior(nf, occupied, total, smoothing);
    if (!std::isfinite(prior)) continue;
    // Only level effects the root measured, not merely detected, carry down:
    // the average level keeps at least half of its deviation there. A factor
    // of many small levels (identifiers, or noise whose spread exceeds
    // noise's by chance) gets a prior far above its rows per level and is
    // left to each node's own estimate.
    double kept = 0.0;
    for (int32_t b : occupied) {
      const double n = size_of(nf, b);
      kept += n / (n + prior);
    }
    if (kept >= 0.5 * static_cast<double>(occupied.size())) priors[f] = prior;
  }
}

bool shrink_levels(const NodeHistFeature& nf, const std::vector<int32_t>& occupied,
                   const BinTotals& total, float smoothing, double fit_prior,
                   std::vector<float>& key, std::vector<float>& shrunk_sum) {
  const double prior = std::min(level_prior(nf, occupied, total, smoothing), fit_prior);
  if (!std::isfinite(prior)) return false;

  const std::size_t L = static_cast<std::size_t>(nf.n_bins);
  if (key.size() < L) key.resize(L);
  if (shrunk_sum.size() < L) shrunk_sum.resize(L);
  const double N = weighted(nf) ? static_cast<double>(total.mass) : total.count;
  const double S = total.sum;
  double weighted_sum = 0.0;
  double weighted_count = 0.0;
  for (int32_t b : occupied) {
    const double n = size_of(nf, b);
    const double w = n / (n + prior);
    weighted_sum += w * static_cast<double>(nf.bin(b).sum);
    weighted_count += w * n;
  }
  const double centre = weighted_sum / weighted_count;
  const double mean = S / N;
  for (int32_t b : occupied) {
    const double n = size_of(nf, b);
    const double w = n / (n + prior);
    const double shrunk = mean + w * (static_cast<double>(nf.bin(b).sum) / n - centre);
    key[b] = static_cast<float>(shrunk);
    shrunk_sum[b] = static_cast<float>(shrunk * n);
  }
  return true;
}
