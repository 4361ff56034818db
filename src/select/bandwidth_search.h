// One-dimensional searches for the bandwidth with the highest score.
#pragma once

#include <functional>

struct BandwidthPoint {
  float h;
  float score;
};

using Bandwidth_Score = std::function<float(float)>;

// Golden-section search for the maximum of `score` on [lo, hi]. Stops once the
// bracket is no wider than (|x1| + |x2| + 1) * step, or when float precision
// can no longer narrow it. Neither end is evaluated.
BandwidthPoint golden_section_search(float lo, float hi, float step, const Bandwidth_Score& score);

// Hill climb from `start` in steps of `step` until no neighbour rises; the
// climb is unbounded. A NaN score ranks below every number, so the climb never
// moves onto a point whose score is NaN.
BandwidthPoint bandwidth_climb(float start, float step, const Bandwidth_Score& score);
