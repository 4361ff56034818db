// How far a node histogram is from its floor, one pass over the node rows'
// bin codes: builds the root histogram of a sample (rows in sample order, as
// a round hands them over) and times it against a pass that only reads every
// code once. Built against the package's core by hist_floor.sh.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <random>
#include <vector>

#include "data/RMatrix.h"
#include "data/TrainHist.h"
#include "data/thread_team.h"
#include "grow/NodeHist.h"

namespace {

// Reads each row's codes once; the sum keeps the compiler from dropping it.
__attribute__((noinline)) uint64_t read_codes(const std::vector<uint8_t>& codes, int32_t ncol,
                                              const std::vector<int32_t>& rows) {
  uint64_t sum = 0;
  for (int32_t r : rows) {
    const uint8_t* c = codes.data() + static_cast<std::size_t>(r) * ncol;
    for (int32_t f = 0; f < ncol; ++f) sum += c[f];
  }
  return sum;
}

__attribute__((noinline)) void histogram(const TrainHist& hist, const std::vector<float>& values,
                                         const std::vector<int32_t>& rows, NodeHist* out,
                                         int32_t threads = 1) {
  hist.build_hist(values, rows.data(), static_cast<int>(rows.size()), out, threads);
}

template <typename F>
double best_seconds(int reps, const F& f) {
  double best = 1e30;
  for (int i = 0; i < reps; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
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
  const int32_t n = argc > 1 ? std::atoi(argv[1]) : 300000;
  const int32_t ncol = argc > 2 ? std::atoi(argv[2]) : 20;
  const double fraction = argc > 3 ? std::atof(argv[3]) : 0.8;
  const int reps = argc > 4 ? std::atoi(argv[4]) : 5;
  std::mt19937_64 gen(1);
  std::normal_distribution<double> normal;
  std::vector<double> x(static_cast<std::size_t>(n) * ncol);
  for (double& v : x) v = normal(gen);
  RMatrix m;
  m.data = x.data();
  m.nrow = n;
  m.ncol = ncol;
  m.categorical.assign(ncol, 0);
  m.n_levels.assign(ncol, 0);
  m.empty = false;
  TrainHist hist(m, 255, 1);

  std::vector<int32_t> rows(n);
  std::iota(rows.begin(), rows.end(), 0);
  std::shuffle(rows.begin(), rows.end(), gen);
  rows.resize(static_cast<std::size_t>(fraction * n));
  std::vector<float> values(n);
  for (float& v : values) v = gen() % 2 ? 0.9f : -0.1f;

  NodeHist out;
  out.init(hist);
  uint64_t sink = 0;
  const double t_hist = best_seconds(reps, [&] { histogram(hist, values, rows, &out); });
  const double t_read = best_seconds(reps, [&] { sink += read_codes(hist.row_bins.codes8, ncol, rows); });
  std::printf("%d rows x %d features (%zu in the node, sample order), best of %d:\n", n, ncol,
              rows.size(), reps);
  std::printf("  histogram        %8.2f ms  %6.2f ns per cell\n", 1e3 * t_hist,
              1e9 * t_hist / (static_cast<double>(rows.size()) * ncol));
  std::printf("  read codes once  %8.2f ms  %6.2f ns per cell\n", 1e3 * t_read,
              1e9 * t_read / (static_cast<double>(rows.size()) * ncol));
  std::printf("  ratio            %8.2f  (checksum %llu)\n", t_hist / t_read,
              static_cast<unsigned long long>(sink % 10));
  // Two threads, each summing half of the features over every row.
  const double t_two = best_seconds(reps, [&] { histogram(hist, values, rows, &out, 2); });
  std::printf("  histogram, 2 threads %8.2f ms  (%.2fx one thread)\n", 1e3 * t_two, t_hist / t_two);
  return 0;
}
