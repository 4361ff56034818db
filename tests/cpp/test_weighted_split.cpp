#include <gtest/gtest.h>

#include "grow/split_score.h"

namespace {

// Rows with case weights enter the histogram as weight * gradient. When every
// row has the same gradient the node is homogeneous and no split may gain,
// however the weights differ between the sides: the weighted score divides by
// weight sums; dividing by row counts would favour cutting off the heavy rows.
TEST(WeightedSplitScore, HomogeneousGradientsGainNothingWhateverTheWeights) {
  struct Case {
    int nL, nR;
    float wL, wR;  // every row's weight on each side
  };
  const Case cases[] = {{5, 5, 10.0f, 1.0f}, {3, 7, 0.25f, 4.0f}, {6, 6, 1.0f, 1.0f}};
  const float g = -0.3f;
  for (const Case& c : cases) {
    const float SL = c.nL * c.wL * g, SR = c.nR * c.wR * g;
    const float QL = c.nL * (c.wL * g) * (c.wL * g), QR = c.nR * (c.wR * g) * (c.wR * g);
    const float WL = c.nL * c.wL, WR = c.nR * c.wR;
    SplitScore s;
    ASSERT_TRUE(score_split_weighted(c.nL, WL, SL, QL, c.nR, WR, SR, QR, 0, 0.0f, 0.0f, 0.0f,
                                     1, &s));
    const float unsplit = sse_mass(WL + WR, SL + SR, QL + QR);
    EXPECT_NEAR(s.score, unsplit, 1e-5f * (QL + QR)) << c.wL << " vs " << c.wR;
  }
}

TEST(WeightedSplitScore, UnitWeightsScoreAsCountsAndCountsDecideAdmissibility) {
  SplitScore plain, weighted;
  // 4 rows left, 6 right, 2 missing; unit weights make weight sums equal counts.
  ASSERT_TRUE(score_split(4, 1.5f, 2.0f, 6, -2.0f, 3.5f, 2, 0.7f, 0.4f, 3, &plain));
  ASSERT_TRUE(score_split_weighted(4, 4.0f, 1.5f, 2.0f, 6, 6.0f, -2.0f, 3.5f, 2, 2.0f, 0.7f, 0.4f,
                                   3, &weighted));
  EXPECT_EQ(weighted.score, plain.score);
  EXPECT_EQ(weighted.na_left, plain.na_left);
  // min_node_size counts rows, not weight: 2 rows weighing 100 are still 2.
  EXPECT_FALSE(score_split_weighted(2, 200.0f, 1.0f, 1.0f, 6, 6.0f, 1.0f, 1.0f, 0, 0.0f, 0.0f,
                                    0.0f, 3, &weighted));
}

}  // namespace
