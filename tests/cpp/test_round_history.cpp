/*
 * Checks gain_stalled against a table of loss histories: it must report a stall when the lowest
 * loss has dropped, over the last patience rounds, by a smaller share than the tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "boost/round_history.h"

namespace {

struct Gain_Case {
  std::vector<float> totals;  // rounds 0 .. j
  int32_t patience;
  float tolerance;
  bool stalled;
  const char* why;
};

// Totals 10, 9, 9.5, 8.5 with patience 2 set the lowest of rounds 0 and 1 (9) against 8.5: 0.5 / 9
// = 0.0556, between the tolerances 0.055 and 0.057.
TEST(GainStalled, ComparesTheLowestLossesAPatienceApart) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Gain_Case> cases = {
      // Lowest 10 at round 0, 9.95 now: a gain of 0.5 %.
      {{10.0f, 9.99f, 9.95f}, 2, 0.01f, true, "0.5 % is below 1 %"},
      {{10.0f, 9.99f, 9.95f}, 2, 0.004f, false, "0.5 % is above 0.4 %"},
      {{10.0f, 9.99f, 9.95f}, 2, 0.0f, false, "tolerance 0 never stalls"},
      {{10.0f, 9.99f}, 2, 0.5f, false, "too early: no round a patience back"},
      {{9.0f, 10.0f, 8.9f}, 1, 0.05f, true, "measured from the lowest before (9), not from 10"},
      {{10.0f, 9.0f, 9.5f, 8.5f}, 2, 0.055f, false, "9 to 8.5 is 5.6 %"},
      {{10.0f, 9.0f, 9.5f, 8.5f}, 2, 0.057f, true, "and 5.6 % is below 5.7 %"},
      // A loss below zero (weighted or shifted) still measures against its size.
      {{-10.0f, -10.05f, -10.05f}, 2, 0.01f, true, "negative totals use the magnitude"},
      {{nan, 9.0f, 8.0f}, 2, 0.5f, false, "a NaN first round stays lowest, as the best round does"},
      {{10.0f, nan, 9.99f}, 1, 0.01f, true, "a later NaN is passed over"},
      {{10.0f, 9.0f, 8.0f}, 0, 0.5f, false, "patience 0 leaves the stop to patience"},
  };
  for (const Gain_Case& c : cases) {
    // The last round's index, not the count: three totals give j = 2, so patience 2 just reaches
    // round 0.
    const int32_t j = static_cast<int32_t>(c.totals.size()) - 1;
    EXPECT_EQ(gain_stalled(c.totals.data(), j, c.patience, c.tolerance), c.stalled) << c.why;
  }
}

}  // namespace
