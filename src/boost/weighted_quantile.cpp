#include "boost/weighted_quantile.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "data/r_runtime.h"

namespace {

// A function object rather than a function, so that the sorts and
// selections inline the comparison instead of calling through a pointer.
struct By_Value {
  bool operator()(const std::pair<float, float>& a, const std::pair<float, float>& b) const {
    return a.first < b.first;
  }
};
constexpr By_Value by_value{};

}  // namespace

void sort_weighted(Weighted_Values& v) { std::sort(v.begin(), v.end(), by_value); }

float weighted_type7_quantile(const Weighted_Values& s, float tau) {
  const int32_t n = static_cast<int32_t>(s.size());
  if (n == 0) return static_cast<float>(R_NaReal);
  if (tau <= 0.0f) return s[0].first;
  if (tau >= 1.0f) return s[n - 1].first;
  const float h = tau * static_cast<float>(n - 1) + 1.0f;
  const int32_t j = static_cast<int32_t>(std::floor(h));
  const float g = h - static_cast<float>(j);
  if (j >= n) return s[n - 1].first;
  double total = 0.0;
  for (const auto& p : s) total += static_cast<double>(p.second);
  // Positions that land on a whole number up to rounding (integer weights
  // after scaling) count as reaching it; unit weights give whole numbers.
  const double slack = 1e-9;
  double cum = 0.0;
  int32_t lower = -1, upper = -1;
  for (int32_t i = 0; i < n && upper < 0; ++i) {
    cum += static_cast<double>(s[i].second);
    const double u = cum * static_cast<double>(n) / total;
    if (lower < 0 && u >= static_cast<double>(j) - slack) lower = i;
    if (u >= static_cast<double>(j) + 1.0 - slack) upper = i;
  }
  if (lower < 0) lower = n - 1;
  if (upper < 0) upper = n - 1;
  return (s[upper].first - s[lower].first) * g + s[lower].first;
}

float weighted_inverse_ecdf(Weighted_Values& v, float t) {
  const std::size_t l = v.size();
  if (t <= 0.0f) return std::min_element(v.begin(), v.end(), by_value)->first;
  if (t >= 1.0f) return std::max_element(v.begin(), v.end(), by_value)->first;
  double total = 0.0;
  for (const auto& p : v) total += static_cast<double>(p.second);
  // The same float product as the unweighted rank (t * l), so unit weights
  // pick the value of rank ceil(t * l) - 1.
  const double reach = static_cast<double>(t * static_cast<float>(total));
  // Selection, not sorting: partition around the middle of the open range,
  // then keep the side where the cumulative weight reaches `reach`. The value
  // found is the smallest whose weight at or below it reaches `reach`,
  // whatever order ties are left in; each step halves the range on average.
  std::size_t lo = 0, hi = l;
  double below = 0.0;  // weight of the values left of `lo`
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    std::nth_element(v.begin() + lo, v.begin() + mid, v.begin() + hi, by_value);
    double left = below;
    for (std::size_t i = lo; i < mid; ++i) left += static_cast<double>(v[i].second);
    if (left >= reach) {
      hi = mid;
    } else if (left + static_cast<double>(v[mid].second) >= reach) {
      return v[mid].first;
    } else {
      below = left + static_cast<double>(v[mid].second);
      lo = mid + 1;
    }
  }
  return v[lo < l ? lo : l - 1].first;
}
