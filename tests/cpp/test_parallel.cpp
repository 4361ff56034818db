#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "boost/Boosting_Model.h"
#include "data/TrainHist.h"
#include "data/parallel.h"
#include "fake_r.h"
#include "grow/NodeHist.h"
#include "test_helpers.h"

namespace {

// Bitwise equality, so that -0 against 0 or two NaNs count as they are.
template <typename T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// Columns of mixed kinds with missing values; large enough that the
// histograms, binning and per-row loops all go parallel.
struct Wide_Data {
  int n;
  int ncol = 7;
  std::vector<double> x;
  std::vector<float> y;
  explicit Wide_Data(int rows) : n(rows), x(static_cast<std::size_t>(rows) * 7), y(rows) {
    fake_r::reset_generator(17);
    for (int c = 0; c < ncol; ++c) {
      for (int r = 0; r < n; ++r) {
        double u = unif_rand();
        double v = c == 5 ? std::floor(u * 70.0) + 1.0   // 70 levels
                 : c == 6 ? std::floor(u * 4.0) + 1.0    // 4 levels
                 : c == 2 ? std::floor(u * 9.0)          // ties
                          : u * (c + 1);
        if (c == 1 && u < 0.1) v = R_NaReal;
        if (c == 6 && u > 0.95) v = R_NaReal;
        x[static_cast<std::size_t>(c) * n + r] = v;
      }
    }
    for (int r = 0; r < n; ++r) {
      y[r] = static_cast<float>(3.0 * x[r] + x[2 * n + r] + std::fmod(x[5 * n + r], 7.0) +
                                unif_rand() - 0.5);
    }
  }
  RMatrix matrix() const {
    return make_matrix(x, n, ncol, {0, 0, 0, 0, 0, 1, 1}, {0, 0, 0, 0, 0, 70, 4});
  }
};

}  // namespace

TEST(ParallelFor, EveryIndexRunsOnceWhateverTheThreadCount) {
  for (int32_t threads : {1, 2, 4, 16}) {
    for (int64_t n : {0, 1, 3, 1000}) {
      std::vector<int> hits(static_cast<std::size_t>(n), 0);
      parallel_for(n, threads, [&](int64_t i) { hits[i] += 1; });
      EXPECT_EQ(hits, std::vector<int>(static_cast<std::size_t>(n), 1))
          << n << " indices on " << threads << " threads";
    }
  }
}

TEST(ParallelFor, WorkerExceptionReachesTheCallerWithItsType) {
  for (int32_t threads : {1, 4}) {
    EXPECT_THROW(parallel_for(100, threads,
                              [](int64_t i) {
                                if (i == 77) throw std::bad_alloc();
                              }),
                 std::bad_alloc);
    EXPECT_THROW(parallel_blocks(10000, 64, threads,
                                 [](int64_t begin, int64_t) {
                                   if (begin >= 5000) throw std::runtime_error("late block");
                                 }),
                 std::runtime_error);
  }
}

TEST(Threads, HistogramsAndBinningAreTheSameOnAnyThreadCount) {
  Wide_Data d(60000);
  RMatrix m = d.matrix();
  TrainHist one(m, 128, 1);
  TrainHist four(m, 128, 4);
  ASSERT_EQ(one.features.size(), four.features.size());
  for (std::size_t f = 0; f < one.features.size(); ++f) {
    EXPECT_EQ(one.features[f].bin, four.features[f].bin) << "feature " << f;
    EXPECT_TRUE(same_bits(one.features[f].bin_min, four.features[f].bin_min));
    EXPECT_TRUE(same_bits(one.features[f].bin_max, four.features[f].bin_max));
  }
  EXPECT_EQ(one.row_bins.codes8, four.row_bins.codes8);

  // Rows in a scrambled order, as a node holds them after partitions.
  std::vector<int32_t> rows;
  for (int32_t r = 0; r < d.n; r += 3) rows.push_back((r * 7919) % d.n);
  NodeHist h1, h4;
  one.build_hist(d.y, rows.data(), static_cast<int>(rows.size()), &h1, 1);
  one.build_hist(d.y, rows.data(), static_cast<int>(rows.size()), &h4, 4);
  for (std::size_t f = 0; f < h1.features.size(); ++f) {
    const NodeHistFeature& a = h1.features[f];
    const NodeHistFeature& b = h4.features[f];
    EXPECT_EQ(a.counts, b.counts) << "feature " << f;
    EXPECT_TRUE(same_bits(a.sums, b.sums)) << "feature " << f;
    EXPECT_TRUE(same_bits(a.sq_sums, b.sq_sums)) << "feature " << f;
    EXPECT_EQ(a.na_count, b.na_count);
    EXPECT_EQ(std::memcmp(&a.na_sum, &b.na_sum, sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(&a.na_sq_sum, &b.na_sq_sum, sizeof(float)), 0);
  }
}

TEST(Threads, BoostingRoundsAreTheSameOnAnyThreadCount) {
  Wide_Data d(40000);
  Wide_Data v(20000);
  RMatrix train = d.matrix();
  RMatrix valid = v.matrix();
  Boost_Params params{5, 4, 10, 5, 10, 0.3f, 0.6f, 32};
  auto run = [&](int32_t threads) {
    fake_r::reset_generator(5);
    std::vector<float> y_t = d.y;
    std::vector<float> y_v = v.y;
    Boosting_Model model(&train, &valid, y_t, y_v, &params, threads);
    for (int i = 0; i < params.n_rounds; ++i) model.add_one();
    return std::make_tuple(model.pred_train, model.pred_valid, model.loss_by_level,
                           model.trees.back()->nodes.size(), unif_rand());
  };
  const auto one = run(1);
  for (int32_t threads : {2, 4}) {
    const auto got = run(threads);
    EXPECT_TRUE(same_bits(std::get<0>(got), std::get<0>(one))) << threads << " threads";
    EXPECT_TRUE(same_bits(std::get<1>(got), std::get<1>(one))) << threads << " threads";
    EXPECT_TRUE(same_bits(std::get<2>(got), std::get<2>(one))) << threads << " threads";
    EXPECT_EQ(std::get<3>(got), std::get<3>(one));
    EXPECT_EQ(std::get<4>(got), std::get<4>(one));  // the same number of draws
  }
}
