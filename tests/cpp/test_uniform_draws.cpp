/*
 * Checks that the C++ generator reproduces R's uniform draws exactly and that skipping k draws
 * leaves the same state as making them.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "data/uniform_draws.h"
#include "fake_r.h"

namespace {

using fake_r::seeded_as_r_does;

TEST(UniformDraws, TheCopyGivesRsNumbers) {
  // set.seed(42); .Random.seed[3]; runif(3); runif(1000)[1000] in R.
  Mersenne_State s = seeded_as_r_does(42);
  // The cast gives the signed form in which R shows its seed words.
  EXPECT_EQ(static_cast<int32_t>(s.mt[0]), 507561766);
  EXPECT_EQ(mersenne_unif(s), 0.91480604349635541);
  EXPECT_EQ(mersenne_unif(s), 0.93707541329786181);
  EXPECT_EQ(mersenne_unif(s), 0.28613953478634357);
  Mersenne_State t = seeded_as_r_does(42);
  for (int i = 0; i < 999; ++i) mersenne_unif(t);
  EXPECT_EQ(mersenne_unif(t), 0.0074175230693072081);
}

TEST(UniformDraws, SkippingEqualsDrawingAcrossEveryRegeneration) {
  // The state holds 624 words, so 623 to 625 straddle the first regeneration and 1248 ends exactly
  // on a block.
  for (int64_t k : {0, 1, 623, 624, 625, 1248, 5000}) {
    Mersenne_State drawn = seeded_as_r_does(7);
    Mersenne_State skipped = drawn;
    for (int64_t i = 0; i < k; ++i) mersenne_unif(drawn);
    mersenne_skip(skipped, k);
    EXPECT_TRUE(same_state(drawn, skipped)) << k;
    EXPECT_EQ(mersenne_unif(drawn), mersenne_unif(skipped)) << k;
  }
  // A state never seeded is seeded as R seeds it before its first draw.
  Mersenne_State fresh;
  Mersenne_State also;
  mersenne_skip(also, 3);
  for (int i = 0; i < 3; ++i) mersenne_unif(fresh);
  EXPECT_TRUE(same_state(fresh, also));
  // Draws through a pointer to fresh, counting up from 0.
  Uniform_Draws draws{&fresh, 0};
  draws.next();
  draws.next();
  EXPECT_EQ(draws.made, 2);
}

}  // namespace
