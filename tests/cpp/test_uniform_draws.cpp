#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "boost_fixture.h"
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

// A round's shuffle draws, made on several threads from runs of a copy of
// the generator, are the numbers one thread draws: the same sample, tree and
// predictions, and the copy ends where R's own stream would.
TEST(UniformDraws, ASampleShuffledOnThreadsIsTheOneThreadSample) {
  const int n = 150000;
  auto setup = [n](Boost_Setup& s) {
    for (int i = 0; i < n; ++i) {
      s.x.push_back(std::sin(0.001 * i) + (i % 7) * 0.1);
      s.y.push_back(static_cast<float>((i * 7919) % 1000) / 100.0f);
    }
    s.params.max_depth = 3;
    s.params.sample_fraction = 0.7f;
  };
  Boost_Setup s;
  setup(s);
  Boosting_Model& one = s.build();
  Mersenne_State from_one = fake_r::seeded_as_r_does(11);
  one.draws = Uniform_Draws{&from_one, 0};
  for (int r = 0; r < 2; ++r) one.add_one();
  const std::vector<int32_t> sample = one.inbag;
  const std::vector<float> pred = one.pred_train;

  Boost_Setup t;
  setup(t);
  Boosting_Model& many = t.build();
  many.n_threads = 3;
  Mersenne_State from_many = fake_r::seeded_as_r_does(11);
  many.draws = Uniform_Draws{&from_many, 0};
  for (int r = 0; r < 2; ++r) many.add_one();
  EXPECT_EQ(many.inbag, sample);
  EXPECT_EQ(many.pred_train, pred);
  EXPECT_TRUE(same_state(from_many, from_one));
  EXPECT_EQ(many.draws.made, one.draws.made);
}
