#include "select/bandwidth_search.h"

#include <cmath>

namespace {

constexpr float kGolden = 0.618034f;

// Rank of a score: NaN counts as minus infinity.
inline float rank(float score) { return std::isnan(score) ? -INFINITY : score; }

}  // namespace

BandwidthPoint golden_section_search(float lo, float hi, float step, const Bandwidth_Score& score) {
  const float range = hi - lo;
  float left = lo;
  float right = hi;
  float x1 = hi - kGolden * range;
  float x2 = lo + kGolden * range;
  float f1 = score(x1);
  float f2 = score(x2);

  auto too_wide = [&]() {
    const double width = std::fabs(static_cast<double>(right) - static_cast<double>(left));
    const double tolerance = (std::fabs(static_cast<double>(x1)) + 1.0 +
                              std::fabs(static_cast<double>(x2))) * static_cast<double>(step);
    return width > tolerance;
  };

  while (too_wide()) {
    const float old_left = left;
    const float old_right = right;
    if (f2 > f1) {
      left = x1;
      x1 = x2;
      f1 = f2;
      x2 = left + kGolden * (right - left);
      f2 = score(x2);
    } else {  // also when either score is NaN
      right = x2;
      x2 = x1;
      f2 = f1;
      x1 = right - kGolden * (right - left);
      f1 = score(x1);
    }
    // A bracket one float apart (or subnormal) cannot shrink any further.
    if (left == old_left && right == old_right) break;
  }
  if (f1 >= f2) return {x1, f1};
  return {x2, f2};
}

BandwidthPoint bandwidth_climb(float start, float step, const Bandwidth_Score& score) {
  float c = start;
  const float f0 = score(c);
  const float fm = score(c - step);
  const float fp = score(c + step);
  if (rank(f0) >= rank(fm) && rank(f0) >= rank(fp)) return {c, f0};

  float top;
  float direction;
  if (rank(fp) > rank(f0) && rank(fp) >= rank(fm)) {
    top = fp;
    c = c + step;
    direction = step;
  } else {
    top = fm;
    c = c - step;
    direction = -step;
  }
  // `top` is never NaN here and only ever rises strictly, so the walk ends.
  for (;;) {
    const float t = c + direction;
    const float ft = score(t);
    if (rank(top) >= rank(ft)) break;
    top = ft;
    c = t;
  }
  return {c, top};
}
