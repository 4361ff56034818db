#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "select/likelihood.h"

namespace {

// Rows given one per entry, stored level-major as the models keep them.
std::vector<float> level_major(const std::vector<std::vector<float>>& rows) {
  const size_t n = rows.size();
  const size_t K = rows.empty() ? 0 : rows[0].size();
  std::vector<float> block(n * K);
  for (size_t i = 0; i < n; ++i)
    for (size_t k = 0; k < K; ++k) block[i + k * n] = rows[i][k];
  return block;
}

float score(const std::vector<float>& levels, const std::vector<std::vector<float>>& rows,
            const std::vector<float>& y, float h) {
  std::vector<float> block = level_major(rows);
  return smoothed_log_likelihood(levels.data(), levels.data() + levels.size(), block.data(),
                                 y.data(), static_cast<int>(rows.size()), h);
}

TEST(IsotonicRows, PoolsAdjacentViolatorsRowByRow) {
  struct Case {
    std::vector<float> in, out;
  };
  const std::vector<Case> cases = {
      {{3, 1, 2}, {2, 2, 2}},
      {{1, 3, 2, 4}, {1, 2.5f, 2.5f, 4}},
      {{1, 1, 0}, {2.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f}},
      {{5, 5, 5}, {5, 5, 5}},
      {{-1, 0, 0, 7}, {-1, 0, 0, 7}},
      {{4, 3, 2, 1}, {2.5f, 2.5f, 2.5f, 2.5f}},
      {{0, 2, 1, 5, 4}, {0, 1.5f, 1.5f, 4.5f, 4.5f}},
  };
  // Each row alone, then all rows of one length together in one block, so
  // that the level-major stride is exercised.
  for (const Case& c : cases) {
    std::vector<float> out;
    isotonic_rows(c.in, 1, static_cast<int>(c.in.size()), out);
    ASSERT_EQ(out.size(), c.out.size());
    for (size_t k = 0; k < out.size(); ++k) EXPECT_FLOAT_EQ(out[k], c.out[k]) << "level " << k;
  }
  std::vector<std::vector<float>> in3, out3;
  for (const Case& c : cases) {
    if (c.in.size() == 3) {
      in3.push_back(c.in);
      out3.push_back(c.out);
    }
  }
  std::vector<float> out;
  isotonic_rows(level_major(in3), static_cast<int>(in3.size()), 3, out);
  EXPECT_EQ(out, level_major(out3));
}

TEST(IsotonicRows, EmptyShapesResizeTheOutput) {
  std::vector<float> out(7, 1.0f);
  isotonic_rows({}, 0, 4, out);
  EXPECT_TRUE(out.empty());
  out.assign(7, 1.0f);
  isotonic_rows({1, 2, 3}, 3, 0, out);
  EXPECT_TRUE(out.empty());
}

TEST(SmoothedLikelihood, ConstantRowIsTheLaplaceDensity) {
  const std::vector<float> levels = {0.25f, 0.5f, 0.75f};
  for (float y : {1.0f, 1.7f, -0.4f}) {
    for (float h : {0.5f, 2.0f}) {
      const double expected = std::log(std::exp(-std::fabs(y - 1.0) / h) / (2.0 * h));
      EXPECT_NEAR(score(levels, {{1, 1, 1}}, {y}, h), expected, 1e-5) << y << " " << h;
    }
  }
}

TEST(SmoothedLikelihood, RisingCurveMatchesNumericIntegral) {
  // Density of Q(U) + h * Laplace with U uniform on [0.2, 0.8] and Q linear
  // pieces through the predictions; integrate the kernel along the curve.
  const std::vector<float> levels = {0.2f, 0.5f, 0.8f};
  const std::vector<float> row = {0.0f, 1.0f, 3.0f};
  const float y = 1.4f, h = 0.3f;
  double integral = 0.0;
  const int steps = 200000;
  for (int s = 0; s < steps; ++s) {
    const double t = 0.2 + 0.6 * (s + 0.5) / steps;
    const double q = t <= 0.5 ? (t - 0.2) / 0.3 : 1.0 + 2.0 * (t - 0.5) / 0.3;
    integral += std::exp(-std::fabs(y - q) / h) / (2.0 * h) * (0.6 / steps);
  }
  EXPECT_NEAR(score(levels, {row}, {y}, h), std::log(integral / 0.6), 1e-4);
}

TEST(SmoothedLikelihood, FallingIntervalEqualsTheRisingOne) {
  const std::vector<float> levels = {0.1f, 0.6f};
  for (float y : {-3.0f, 0.5f, 1.2f, 2.9f, 40.0f}) {
    EXPECT_EQ(score(levels, {{3, 1}}, {y}, 0.7f), score(levels, {{1, 3}}, {y}, 0.7f)) << y;
  }
}

TEST(SmoothedLikelihood, DegenerateInputs) {
  const std::vector<float> levels = {0.25f, 0.5f, 0.75f};
  // No rows: nothing to add.
  EXPECT_EQ(score(levels, {}, {}, 1.0f), 0.0f);
  EXPECT_EQ(smoothed_log_likelihood(levels.data(), levels.data() + 3, nullptr, nullptr, -2, 1.0f),
            0.0f);
  // One level: no interval and no span, so every row is NaN.
  EXPECT_TRUE(std::isnan(score({0.5f}, {{1.0f}, {2.0f}}, {1.0f, 2.0f}, 1.0f)));
  // A response far beyond the curve: every term underflows to 0.
  const float far = score(levels, {{0, 1, 2}, {0, 1, 2}}, {1.0f, 1e6f}, 0.5f);
  EXPECT_EQ(far, -std::numeric_limits<float>::infinity());
}

TEST(SmoothedLikelihood, RowsAddUp) {
  const std::vector<float> levels = {0.25f, 0.5f, 0.75f};
  const float a = score(levels, {{0, 1, 2}}, {0.3f}, 0.4f);
  const float b = score(levels, {{1, 1, 5}}, {2.0f}, 0.4f);
  EXPECT_EQ(score(levels, {{0, 1, 2}, {1, 1, 5}}, {0.3f, 2.0f}, 0.4f), a + b);
}

}  // namespace
