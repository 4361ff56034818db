#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "select/bandwidth_search.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Records every point a search evaluates.
struct Probe {
  std::vector<float> points;
  Bandwidth_Score around(float peak) {
    return [this, peak](float h) {
      points.push_back(h);
      return -(h - peak) * (h - peak);
    };
  }
};

TEST(GoldenSection, FindsAnInteriorMaximumWithoutTouchingTheEnds) {
  for (float peak : {0.3f, 1.0f, 1.9f}) {
    Probe probe;
    const float lo = 0.1f, hi = 2.0f;
    const BandwidthPoint best = golden_section_search(lo, hi, (hi - lo) / 100.0f, probe.around(peak));
    EXPECT_NEAR(best.h, peak, 0.05f) << peak;
    EXPECT_EQ(best.score, -(best.h - peak) * (best.h - peak));
    for (float x : probe.points) {
      EXPECT_GT(x, lo);
      EXPECT_LT(x, hi);
    }
  }
}

TEST(GoldenSection, EqualEndsReturnThatValueWithoutNarrowing) {
  Probe probe;
  const BandwidthPoint best = golden_section_search(0.7f, 0.7f, 0.0f, probe.around(3.0f));
  EXPECT_EQ(best.h, 0.7f);
  EXPECT_EQ(probe.points, (std::vector<float>{0.7f, 0.7f}));
}

TEST(GoldenSection, EndsOnBracketsFloatCannotNarrow) {
  // One float apart, with scores that tell the two ends apart: the probes
  // cycle between the ends and the bracket never shrinks below the tolerance.
  const float lo = 1.0f, hi = std::nextafter(1.0f, 2.0f);
  for (float slope : {1.0f, -1.0f}) {
    int calls = 0;
    const BandwidthPoint best = golden_section_search(lo, hi, (hi - lo) / 100.0f, [&](float h) {
      ++calls;
      return slope * h;
    });
    EXPECT_EQ(best.h, slope > 0 ? hi : lo);
    EXPECT_LT(calls, 10);
  }
  // A subnormal range whose step underflows to 0.
  const float tiny = std::numeric_limits<float>::denorm_min();
  int calls = 0;
  golden_section_search(0.0f, 4 * tiny, (4 * tiny) / 100.0f, [&](float h) {
    ++calls;
    return h;
  });
  EXPECT_LT(calls, 20);
}

TEST(GoldenSection, NaNScoresAndBoundsEnd) {
  int calls = 0;
  const BandwidthPoint nan_scores =
      golden_section_search(0.1f, 2.0f, 0.019f, [&](float) { ++calls; return kNaN; });
  EXPECT_TRUE(std::isnan(nan_scores.score));
  EXPECT_LT(calls, 30);
  const BandwidthPoint nan_bounds =
      golden_section_search(kNaN, 2.0f, kNaN, [](float h) { return h; });
  EXPECT_TRUE(std::isnan(nan_bounds.h));
}

TEST(BandwidthClimb, ClimbsToTheNearestStepOfTheMaximum) {
  for (float peak : {0.5f, 2.0f, 4.2f}) {
    Probe probe;
    const BandwidthPoint best = bandwidth_climb(2.0f, 0.1f, probe.around(peak));
    EXPECT_NEAR(best.h, peak, 0.051f) << peak;
  }
  // Step 0 stays where it starts.
  Probe probe;
  EXPECT_EQ(bandwidth_climb(2.0f, 0.0f, probe.around(5.0f)).h, 2.0f);
  // The climb is unbounded.
  EXPECT_NEAR(bandwidth_climb(0.0f, 1.0f, probe.around(-30.0f)).h, -30.0f, 1e-4f);
}

TEST(BandwidthClimb, TreatsNaNScoresAsTheLowest) {
  struct Case {
    const char* name;
    Bandwidth_Score score;
    float start;
    float expected_h;
  };
  const float step = 1.0f;
  const std::vector<Case> cases = {
      {"all NaN stays", [](float) { return kNaN; }, 3.0f, 3.0f},
      {"NaN neighbours stay", [](float h) { return h == 3.0f ? 1.0f : kNaN; }, 3.0f, 3.0f},
      // Rising towards larger h, NaN from 6 on: stops at 5.
      {"stops before NaN", [](float h) { return h >= 6.0f ? kNaN : h; }, 3.0f, 5.0f},
      // Negative h scores NaN (as the likelihood does): climb down stops at 0.
      {"NaN below 0", [](float h) { return h < 0.0f ? kNaN : -h; }, 3.0f, 0.0f},
      // From a NaN point onto the number next to it, then up the slope.
      {"leaves a NaN start", [](float h) { return h <= 3.0f ? kNaN : -std::fabs(h - 7.0f); },
       3.0f, 7.0f},
  };
  for (const Case& c : cases) {
    const BandwidthPoint p = bandwidth_climb(c.start, step, c.score);
    EXPECT_EQ(p.h, c.expected_h) << c.name;
  }
}

TEST(BandwidthClimb, EndsWhenTheStepNoLongerMovesThePoint) {
  // Strictly rising everywhere, but 1 + 1e-9 == 1 in float.
  int calls = 0;
  const BandwidthPoint p = bandwidth_climb(1.0f, 1e-9f, [&](float h) { ++calls; return h; });
  EXPECT_EQ(p.h, 1.0f);
  EXPECT_EQ(calls, 3);
  // Infinite step: one move to infinity, then nothing rises further.
  EXPECT_EQ(bandwidth_climb(1.0f, INFINITY, [](float h) { return h; }).h, INFINITY);
}

}  // namespace
