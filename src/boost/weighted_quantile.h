// Quantiles of weighted values, for fits with case weights. Both rules give
// exactly the unweighted rule's value when every weight is 1.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

// (value, weight) pairs; rows with weight 0 are never stored.
using Weighted_Values = std::vector<std::pair<float, float>>;

// Sorts `v` by value, ascending; call once before weighted_type7_quantile.
void sort_weighted(Weighted_Values& v);

// Type-7 quantile of the sorted weighted values at level `tau`. The n values
// are placed at u_i = C_i * n / W (C_i the cumulative weight up to and
// including value i, W the total, in double), so equal weights put value i
// at i. With h = tau * (n - 1) + 1 and j = floor(h) as in the unweighted
// rule, the lower value is the first with u_i >= j, the upper one the first
// with u_i >= j + 1, and q = (upper - lower) * (h - j) + lower.
float weighted_type7_quantile(const Weighted_Values& sorted, float tau);

// Inverse of the weighted empirical distribution function at level `t` of
// the values in `v` (reordered): the smallest value whose cumulative weight
// reaches t * W, with t * W formed in float as the unweighted rank is; t <= 0
// gives the smallest value, t >= 1 the largest. `v` must not be empty.
float weighted_inverse_ecdf(Weighted_Values& v, float t);

// Adds a row's scaled residual (y - pred) / w with its case weight to `v`,
// unless the weight is not positive or the residual not finite.
inline void add_weighted_residual(float y, float pred, float w, float weight, Weighted_Values* v) {
  if (!(weight > 0.0f)) return;
  const float r = (y - pred) / w;
  if (std::fabs(static_cast<double>(r)) <= DBL_MAX) v->emplace_back(r, weight);
}

// A leaf's value at level `target` from its weighted scaled residuals `v`
// (reordered): 0 when none are left; a negative leaf weight w mirrors the
// level, since dividing by it reversed the residuals' order.
inline float weighted_leaf_quantile(Weighted_Values& v, float w, float target) {
  if (v.empty()) return 0.0f;
  return weighted_inverse_ecdf(v, w > 0.0f ? target : 1.0f - target);
}
