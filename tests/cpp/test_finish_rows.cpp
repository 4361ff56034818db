/*
 * Checks how finish_rows changes rows of predicted levels in place: with monotone set,
 * neighbouring levels that fall are replaced by their mean until the row no longer decreases, and
 * with rescale set each value v then becomes centre + scale * v. Both tests pass their rows
 * through one helper, which lays them out by column for the call and turns them back afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "boost/finish_rows.h"

namespace {

// Rows of three levels, column-major as prediction writes them, finished by
// `finish`.
std::vector<std::vector<double>> finished(const std::vector<std::vector<double>>& rows,
                                          const Row_Finish& finish) {
  const int32_t n = static_cast<int32_t>(rows.size());
  const int32_t K = 3;
  std::vector<double> out(static_cast<size_t>(n) * K);
  for (int32_t i = 0; i < n; ++i) {
    // With n = 4, level 1 of row 3 lands at 3 + 1 * 4 = 7.
    for (int32_t k = 0; k < K; ++k) out[i + k * n] = rows[i][k];
  }
  std::vector<double> means(K);
  std::vector<int32_t> counts(K);
  finish_rows(finish, out.data(), n, K, 0, n, means.data(), counts.data());
  std::vector<std::vector<double>> back(rows.size(), std::vector<double>(K));
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t k = 0; k < K; ++k) back[i][k] = out[i + k * n];
  }
  return back;
}

}  // namespace

TEST(FinishRows, PoolsCrossingRowsAndLeavesOrderedOrNaNRowsAlone) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Row_Finish order;
  order.monotone = true;
  const std::vector<std::vector<double>> rows = {
      {1.0, 2.0, 2.0},    // in order (a tie is no crossing)
      {3.0, 1.0, 2.0},    // pools the first two, then all three
      {0.0, 2.0, 1.0},    // pools the last two
      {2.0, nan, 1.0},    // a NaN: left as it is
  };
  const auto got = finished(rows, order);
  EXPECT_EQ(got[0], rows[0]);
  EXPECT_EQ(got[1], (std::vector<double>{2.0, 2.0, 2.0}));
  EXPECT_EQ(got[2], (std::vector<double>{0.0, 1.5, 1.5}));
  // NaN is unequal to itself, so this row can't be compared as a whole vector.
  EXPECT_EQ(got[3][0], 2.0);
  EXPECT_TRUE(std::isnan(got[3][1]));
  EXPECT_EQ(got[3][2], 1.0);
}

TEST(FinishRows, RescalesAfterOrderingAndOnlyWhenAsked) {
  Row_Finish both;
  both.monotone = true;
  both.rescale = true;
  both.centre = 100.0;
  both.scale = 0.25;
  const std::vector<std::vector<double>> rows = {{4.0, 0.0, 8.0}};
  // Ordering pools 4 and 0 into 2, 2; then 100 + 0.25 * 2 = 100.5 twice, and 8 gives 102.
  EXPECT_EQ(finished(rows, both)[0], (std::vector<double>{100.5, 100.5, 102.0}));
  Row_Finish rescale_only = both;
  rescale_only.monotone = false;
  // Unpooled, 4 and 0 map to 101 and 100, so the crossing stays.
  EXPECT_EQ(finished(rows, rescale_only)[0], (std::vector<double>{101.0, 100.0, 102.0}));
  EXPECT_EQ(finished(rows, Row_Finish{})[0], rows[0]);
}
