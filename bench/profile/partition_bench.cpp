// A node's row partition: the package's partition_rows, from the row codes
// the grower reads (one byte a feature, 20 features a row), against the plain
// one-pass loop it must match, on realistic nodes (rows a shuffled subset of the training
// rows, random bins, balanced and skewed numeric splits, a categorical
// split). Checks that all give the same order, then prints the best of REPS
// times of each. Built against the core by partition_bench.sh.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

#include "boost/split_rule.h"
#include "data/TrainHist.h"
#include "data/thread_team.h"
#include "grow/BestSplit.h"
#include "grow/split_scan.h"
#include "one_pass_partition.h"

namespace {

bool goes_left(const BestSplit& split, int32_t bin) {
  if (split.is_categorical) {
    return code_goes_left(split.category_bits, split.n_categories, split.na_left,
                          code_of_bin(bin));
  }
  return bin_goes_left(bin, split.split_bin, split.na_left);
}

// The one-pass loop the package used before: a row going right at the front
// index is swapped with the row at the back index, which is examined next.
__attribute__((noinline)) int32_t one_pass(const BestSplit& split, const int32_t* bin,
                                           int32_t* rows, int32_t n) {
  if (!split.is_categorical) {
    const int32_t split_bin = split.split_bin;
    const bool na_left = split.na_left;
    return one_pass_partition([&](int32_t r) { return bin_goes_left(bin[r], split_bin, na_left); },
                              rows, n);
  }
  return one_pass_partition([&](int32_t r) { return goes_left(split, bin[r]); }, rows, n);
}

int32_t g_threads = 1;
TrainHist g_hist;  // every training row's codes, 20 a row, feature 0 the split's

__attribute__((noinline)) int32_t package(const BestSplit& split, const int32_t*, int32_t* rows,
                                          int32_t n) {
  return partition_rows(split, g_hist, rows, n, g_threads);
}

template <typename F>
double best_seconds(int reps, const std::vector<int32_t>& start, std::vector<int32_t>& rows,
                    const F& f) {
  double best = 1e30;
  for (int i = 0; i < reps; ++i) {
    rows = start;
    auto t0 = std::chrono::steady_clock::now();
    f(rows.data());
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    best = std::min(best, d.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // One team of threads for the whole run, as a call of the package has.
  Thread_Team team;
  Team_Scope scope(&team);
  const int32_t n_train = argc > 1 ? std::atoi(argv[1]) : 300000;
  if (n_train < 240000) {
    // The nodes below are cut from an 80 % sample of 300 000 rows.
    std::fprintf(stderr, "TRAINING_ROWS must be at least 240000, not %d\n", n_train);
    return 2;
  }
  const int reps = argc > 2 ? std::atoi(argv[2]) : 7;
  g_threads = argc > 3 ? std::atoi(argv[3]) : 1;
  std::mt19937_64 gen(1);
  std::vector<int32_t> bin(n_train);
  std::vector<int32_t> all(n_train);
  std::iota(all.begin(), all.end(), 0);
  std::shuffle(all.begin(), all.end(), gen);

  struct Case {
    const char* name;
    double left_share;  // numeric: share of bins going left; categorical: share of levels
    bool categorical;
  };
  const Case cases[] = {{"numeric 50/50", 0.5, false},
                        {"numeric 90/10", 0.9, false},
                        {"numeric 10/90", 0.1, false},
                        {"categorical 50/50", 0.5, true}};
  std::printf("240 000 rows in nodes of n rows; ms per pass over all nodes, best of %d;\n"
              "the package on %d thread(s)\n", reps, g_threads);
  std::printf("node rows  split                one-pass ms   package ms  ratio\n");
  for (const Case& c : cases) {
    BestSplit split;
    split.na_left = true;
    if (c.categorical) {
      // 30 levels, each a bin; a random half (or share) of them goes left.
      split.is_categorical = true;
      split.n_categories = 30;
      split.category_bits.assign(category_words(30), 0);
      for (int32_t v = 1; v <= 30; ++v) {
        if (std::uniform_real_distribution<double>()(gen) < c.left_share) {
          set_category_bit(split.category_bits, v);
        }
      }
      for (int32_t& b : bin) b = static_cast<int32_t>(gen() % 31) - 1;
    } else {
      split.split_bin = static_cast<int32_t>(255 * c.left_share);
      for (int32_t& b : bin) b = static_cast<int32_t>(gen() % 256) - 1;
    }
    // The 240 000 rows of an 80 % sample cut into nodes of n rows each, from
    // the root down to a depth-8 node; every node is partitioned once per
    // repeat, from the same starting order.
    g_hist.ncol = 20;
    g_hist.nrow = static_cast<int32_t>(bin.size());
    g_hist.row_bins.width = 1;
    g_hist.row_bins.codes8.assign(bin.size() * 20, 0);
    for (std::size_t r = 0; r < bin.size(); ++r) {
      g_hist.row_bins.codes8[r * 20] = static_cast<uint8_t>(bin[r] + 1);
    }
    split.feature = 0;
    const int32_t sample = 240000;
    std::vector<int32_t> start(all.begin(), all.begin() + sample);
    for (int32_t n : {240000, 60000, 15000, 4000, 1000}) {
      auto run = [&](int32_t (*f)(const BestSplit&, const int32_t*, int32_t*, int32_t),
                     int32_t* rows) {
        int64_t lefts = 0;
        for (int32_t s = 0; s + n <= sample; s += n) lefts += f(split, bin.data(), rows + s, n);
        return lefts;
      };
      std::vector<int32_t> a = start;
      std::vector<int32_t> b = start;
      if (run(one_pass, a.data()) != run(package, b.data()) || a != b) {
        std::printf("MISMATCH %s n=%d\n", c.name, n);
        return 1;
      }
      const double t_a = best_seconds(reps, start, a, [&](int32_t* rows) { run(one_pass, rows); });
      const double t_b = best_seconds(reps, start, b, [&](int32_t* rows) { run(package, rows); });
      std::printf("%9d  %-18s %12.3f %12.3f %7.2f\n", n, c.name, 1e3 * t_a, 1e3 * t_b, t_a / t_b);
    }
  }
  return 0;
}
