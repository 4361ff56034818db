/*
 * Runs the same work on one thread and on several and requires identical results, mostly down to
 * the bits of each float. The first tests check the loop primitives themselves: how often each
 * index runs, how a team is reused, and how exceptions come back to the caller. The later ones
 * build on those loops, going from binning and histograms through whole boosting fits to the
 * scoring and density functions. Random data come from one global generator, so it has to be
 * reseeded before every run that is compared with another.
 */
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
#include "data/thread_team.h"
#include "fake_r.h"
#include "grow/NodeHist.h"
#include "hist_views.h"
#include "select/conditional_density.h"
#include "select/likelihood.h"
#include "test_helpers.h"

namespace {

// Bitwise equality, so that -0 against 0 or two NaNs count as they are.
template <typename T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  // The sizes are compared first, so memcmp never reads past the end of the shorter vector.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// Columns of mixed kinds with missing values (columns 5 and 6 categorical,
// any beyond 7 numeric); large enough that the histograms, binning and
// per-row loops all go parallel, and with many columns the split search too.
struct Wide_Data {
  int n;
  int ncol;
  std::vector<double> x;
  std::vector<float> y;
  // The table needs at least 7 columns, because y and matrix() address columns 2, 5 and 6
  // directly.
  explicit Wide_Data(int rows, int cols = 7)
      : n(rows), ncol(cols), x(static_cast<std::size_t>(rows) * cols), y(rows) {
    // The fixed seed makes every table of the same shape hold the same values. It also resets the
    // generator for whatever draws next.
    fake_r::reset_generator(17);
    for (int c = 0; c < ncol; ++c) {
      for (int r = 0; r < n; ++r) {
        // Every cell takes exactly one draw, whatever its column, and the missing values are
        // decided from that same u. In column 6, u = 0.8 gives floor(3.2) + 1 = level 4, while u =
        // 0.96 would also give level 4 but becomes missing.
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
      // Only columns 0, 2 and 5 enter the response. Missing values are put in columns 1 and 6
      // alone, so y stays finite.
      y[r] = static_cast<float>(3.0 * x[r] + x[2 * n + r] + std::fmod(x[5 * n + r], 7.0) +
                                unif_rand() - 0.5);
    }
  }
  RMatrix matrix() const {
    std::vector<int> categorical(ncol, 0), n_levels(ncol, 0);
    categorical[5] = categorical[6] = 1;
    n_levels[5] = 70;
    n_levels[6] = 4;
    return make_matrix(x, n, ncol, categorical, n_levels);
  }
};

}  // namespace

TEST(ParallelFor, EveryIndexRunsOnceWhateverTheThreadCount) {
  for (int32_t threads : {1, 2, 4, 16}) {
    // The sizes cover an empty loop, where the body must not run at all, and loops with fewer
    // indices than threads, such as 3 indices on 16 threads.
    for (int64_t n : {0, 1, 3, 1000}) {
      std::vector<int> hits(static_cast<std::size_t>(n), 0);
      // The plain increment needs no lock as long as each index goes to one thread. A skipped
      // index leaves 0 and a repeated one leaves 2.
      parallel_for(n, threads, [&](int64_t i) { hits[i] += 1; });
      EXPECT_EQ(hits, std::vector<int>(static_cast<std::size_t>(n), 1))
          << n << " indices on " << threads << " threads";
    }
  }
}

// One team serves many loops in a row, as in a call: loops of more and of
// fewer threads than it has started, a loop inside a loop's body (which runs
// on that body's thread), and a loop that throws; every index runs once,
// and the team goes on after the throw.
TEST(ThreadTeam, ATeamRunsLoopAfterLoopOfAnySize) {
  for (int32_t spin : {0, 50}) {
    Thread_Team team(spin);
    // The scope is declared after the team, so it ends before the team is destroyed.
    Team_Scope scope(&team);
    for (int round = 0; round < 200; ++round) {
      // Thread counts cycle through 1 to 5 while the sizes jump about: round 8 runs 297 indices on
      // 4 threads, round 9 runs 34 on 5.
      const int32_t threads = 1 + round % 5;
      const int64_t n = 1 + (round * 37) % 300;
      std::vector<int> hits(static_cast<std::size_t>(n), 0);
      parallel_for(n, threads, [&](int64_t i) {
        hits[i] += 1;
        // n is at least 1, so index 0 exists in every round and each round nests exactly one inner
        // loop.
        if (i == 0) {
          std::vector<int> inner(10, 0);
          parallel_for(10, 4, [&](int64_t j) { inner[j] += 1; });
          EXPECT_EQ(inner, std::vector<int>(10, 1));
        }
      });
      ASSERT_EQ(hits, std::vector<int>(static_cast<std::size_t>(n), 1))
          << "round " << round << ", spin " << spin;
      if (round % 50 == 7) {
        // This happens in rounds 7, 57, 107 and 157. In round 7, n is 260, so the loop has 263
        // indices on 4 threads and the throw comes at index 260, close to the end. The next
        // round's count then shows whether the team still works.
        EXPECT_THROW(parallel_for(n + 3, threads + 1,
                                  [&](int64_t i) {
                                    if (i == n) throw std::runtime_error("late index");
                                  }),
                     std::runtime_error);
      }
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
    // The condition is a range because parallel_blocks decides where blocks begin. It needs at
    // least one block to start at 5000 or later, on one thread too.
    EXPECT_THROW(parallel_blocks(10000, 64, threads,
                                 [](int64_t begin, int64_t) {
                                   if (begin >= 5000) throw std::runtime_error("late block");
                                 }),
                 std::runtime_error);
  }
}

TEST(Threads, HistogramsAndBinningAreTheSameOnAnyThreadCount) {
  Wide_Data d(240000);
  RMatrix m = d.matrix();
  TrainHist one(m, 128, 1);
  TrainHist four(m, 128, 4);
  ASSERT_EQ(one.features.size(), four.features.size());
  for (std::size_t f = 0; f < one.features.size(); ++f) {
    EXPECT_TRUE(same_bits(one.features[f].cuts, four.features[f].cuts)) << "feature " << f;
    EXPECT_TRUE(same_bits(one.features[f].bin_min, four.features[f].bin_min));
    EXPECT_TRUE(same_bits(one.features[f].bin_max, four.features[f].bin_max));
  }
  EXPECT_EQ(one.row_bins.codes8, four.row_bins.codes8);

  // Rows in a scrambled order, as a node holds them after partitions.
  std::vector<int32_t> rows;
  // 7919 shares no factor with 240000, so each even row appears exactly once, out of order: r = 32
  // gives 253408 - 240000 = 13408.
  for (int32_t r = 0; r < d.n; r += 2) rows.push_back(static_cast<int32_t>((r * 7919LL) % d.n));
  NodeHist h1, h4;
  // Both histograms use the binning of `one`, so a difference here can only come from building
  // them, not from the cuts.
  one.build_hist(d.y, rows.data(), static_cast<int>(rows.size()), &h1, 1);
  one.build_hist(d.y, rows.data(), static_cast<int>(rows.size()), &h4, 4);
  for (std::size_t f = 0; f < h1.features.size(); ++f) {
    const NodeHistFeature& a = h1.features[f];
    const NodeHistFeature& b = h4.features[f];
    EXPECT_EQ(counts_of(a), counts_of(b)) << "feature " << f;
    EXPECT_TRUE(same_bits(sums_of(a), sums_of(b))) << "feature " << f;
    EXPECT_TRUE(same_bits(sq_sums_of(a), sq_sums_of(b))) << "feature " << f;
    EXPECT_EQ(a.missing().count, b.missing().count);
    EXPECT_EQ(std::memcmp(&a.missing().sum, &b.missing().sum, sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(&a.missing().sq_sum, &b.missing().sq_sum, sizeof(float)), 0);
  }
}

TEST(Threads, BoostingRoundsAreTheSameOnAnyThreadCount) {
  // Long data (row loops and histograms parallel) and wide data (the split
  // search parallel as well).
  // Each shape with raw and with shrunk level means in the categorical scans.
  struct Shape { int rows, cols, valid_rows; float category_smoothing; };
  for (const Shape& shape : {Shape{130000, 7, 40000, 0.0f}, Shape{3000, 300, 1000, 0.0f},
                             Shape{3000, 300, 1000, 1.0f}}) {
    Wide_Data d(shape.rows, shape.cols);
    Wide_Data v(shape.valid_rows, shape.cols);
    RMatrix train = d.matrix();
    RMatrix valid = v.matrix();
    Boost_Params params{5, 4, 10, 5, 10, 0.3f, 0.6f, 32};
    params.category_smoothing = shape.category_smoothing;
    auto run = [&](int32_t threads) {
      // Each run starts from the same generator state and from fresh copies of the responses, so
      // nothing an earlier run did can carry over into the comparison.
      fake_r::reset_generator(5);
      std::vector<float> y_t = d.y;
      std::vector<float> y_v = v.y;
      Boosting_Model model(&train, &valid, y_t, y_v, &params, threads);
      for (int i = 0; i < params.n_rounds; ++i) model.add_one();
      // The final unif_rand() is the generator's next number after the fit. It matches between
      // runs only if they used up equally many draws.
      return std::make_tuple(model.pred_train, model.pred_valid, model.loss_by_level,
                             model.trees.back()->nodes.size(), unif_rand());
    };
    const auto one = run(1);
    for (int32_t threads : {2, 4}) {
      const auto got = run(threads);
      SCOPED_TRACE(testing::Message() << shape.cols << " columns, " << threads << " threads, smoothing "
                                      << shape.category_smoothing);
      EXPECT_TRUE(same_bits(std::get<0>(got), std::get<0>(one)));
      EXPECT_TRUE(same_bits(std::get<1>(got), std::get<1>(one)));
      EXPECT_TRUE(same_bits(std::get<2>(got), std::get<2>(one)));
      EXPECT_EQ(std::get<3>(got), std::get<3>(one));
      EXPECT_EQ(std::get<4>(got), std::get<4>(one));  // the same number of draws
    }
  }
}

TEST(Threads, ScoresAndDensitiesAreTheSameOnAnyThreadCount) {
  // Quantile rows that cross, tie and rise, as validation predictions do.
  fake_r::reset_generator(23);
  const int n = 120000;
  const int K = 5;
  std::vector<float> pred(static_cast<std::size_t>(n) * K);
  std::vector<float> y(n);
  // Only eight values are possible, 0 to 3.5 in steps of 0.5, so ties and crossings within a row
  // of five are common.
  for (float& p : pred) p = static_cast<float>(std::floor(unif_rand() * 8.0) / 2.0);
  for (float& v : y) v = static_cast<float>(unif_rand() * 5.0 - 0.5);
  const std::vector<float> levels = {1 / 6.0f, 2 / 6.0f, 3 / 6.0f, 4 / 6.0f, 5 / 6.0f};

  std::vector<float> iso1, iso4;
  isotonic_rows(pred, n, K, iso1, 1);
  isotonic_rows(pred, n, K, iso4, 4);
  EXPECT_TRUE(same_bits(iso1, iso4));

  // Both calls read iso1, so the likelihood is tested apart from the isotonic step.
  const float ll1 = smoothed_log_likelihood(levels.data(), levels.data() + K, iso1.data(),
                                            y.data(), n, 0.3f, 1);
  const float ll4 = smoothed_log_likelihood(levels.data(), levels.data() + K, iso1.data(),
                                            y.data(), n, 0.3f, 4);
  EXPECT_EQ(std::memcmp(&ll1, &ll4, sizeof(float)), 0);

  const std::size_t rows = 20000;
  const std::vector<double> grid(levels.begin(), levels.end());
  std::vector<double> q(rows * K);
  for (std::size_t k = 0; k < static_cast<std::size_t>(K); ++k) {
    // Levels lie one after another, so taking fewer rows changes the stride: row 3 of level 2
    // moves from pred[240003] to q[40003]. These are the raw predictions, still crossing.
    for (std::size_t i = 0; i < rows; ++i) q[i + k * rows] = pred[i + k * static_cast<std::size_t>(n)];
  }
  const std::vector<double> at = {-1.0, 0.0, 0.7, 2.0, 3.5};
  std::vector<double> dens1(rows * at.size()), dens4(rows * at.size());
  conditional_density(q.data(), rows, K, grid.data(), at.data(), at.size(), 0.4, dens1.data(), 1);
  conditional_density(q.data(), rows, K, grid.data(), at.data(), at.size(), 0.4, dens4.data(), 4);
  EXPECT_TRUE(same_bits(dens1, dens4));
}
