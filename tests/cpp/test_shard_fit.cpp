// Fits spread over shards, each shard a thread of this process: the bins,
// starting quantiles, selections and trees they agree on against the
// one-process fit of all their rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "boost/Boosting_Model.h"
#include "data/float_bits.h"
#include "fake_r.h"
#include "shard/shard_bins.h"
#include "shard/shard_round.h"
#include "shard/shard_select.h"
#include "test_helpers.h"
#include "thread_world.h"

namespace {

// n rows of two numeric features (one with missing values and ties), a
// categorical one of five levels and a constant; y depends on the first three.
struct Table {
  int32_t n = 0;
  // The constructor sizes x for four columns and fills them by position, so p, categorical and
  // n_levels must change together with it.
  int32_t p = 4;
  std::vector<double> x;  // column-major
  std::vector<float> y;
  std::vector<int> categorical{0, 0, 1, 0};
  std::vector<int> n_levels{0, 0, 5, 0};

  explicit Table(int32_t rows, uint32_t seed = 7) : n(rows), x(static_cast<std::size_t>(rows) * 4) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::uniform_int_distribution<int> level(1, 5);
    for (int32_t r = 0; r < n; ++r) {
      const double a = noise(gen);
      // Rounding to quarters creates the ties: a draw of 0.3 becomes round(1.2) / 4 = 0.25.
      const double b = std::round(noise(gen) * 4.0) / 4.0;
      const int c = level(gen);
      x[r] = a;
      // Every eleventh row, row 0 included, loses b in the table, yet its y is still computed from
      // the real b.
      x[n + r] = (r % 11 == 0) ? R_NaReal : b;
      x[2 * n + r] = c;
      x[3 * n + r] = 1.5;
      // Level 3 shifts y by 1.5, whereas b only scales the noise, so it affects the spread of y
      // and not its centre.
      y.push_back(static_cast<float>(2.0 * a + (c == 3 ? 1.5 : 0.0) + std::fabs(b) * noise(gen)));
    }
  }

  // Rows [from, to) as a table of their own.
  std::vector<double> rows(int32_t from, int32_t to) const {
    // The result is column-major again with to - from as its stride, so it can be passed to
    // matrix() with that row count. An empty range gives an empty vector.
    std::vector<double> out;
    for (int32_t c = 0; c < p; ++c) {
      out.insert(out.end(), x.begin() + c * n + from, x.begin() + c * n + to);
    }
    return out;
  }
  RMatrix matrix(const std::vector<double>& values, int32_t rows) const {
    return make_matrix(values, rows, p, categorical, n_levels);
  }
};

Boost_Params fit_params(int32_t rounds) {
  // The second value is the number of rounds, which both fitting loops below read back as
  // n_rounds.
  Boost_Params p{5, rounds, 1000, 4, 10, 0.1f, 0.8f, 64, 0};
  p.category_smoothing = 1.0f;
  return p;
}

uint32_t bits(float x) { return float_bits(x); }

// Whether two trees are the same node for node, bit for bit.
bool same_tree(const Tree& a, const Tree& b) {
  // Equal sizes are required before nodes are compared by index, and the same holds for the leaf
  // values further down.
  if (a.nodes.size() != b.nodes.size()) return false;
  for (std::size_t j = 0; j < a.nodes.size(); ++j) {
    const TreeNode& u = a.nodes[j];
    const TreeNode& v = b.nodes[j];
    // Floats are compared by their bits, so a threshold of -0 differs from 0 and equal NaN
    // patterns match. Child indices count too, so the same splits stored in another node order are
    // not the same tree.
    if (u.left != v.left || u.right != v.right || u.feature != v.feature ||
        bits(u.threshold) != bits(v.threshold) || u.is_categorical != v.is_categorical ||
        u.category_bits != v.category_bits || u.na_left != v.na_left ||
        bits(u.leaf_weight) != bits(v.leaf_weight) || u.leaf_values.size() != v.leaf_values.size()) {
      return false;
    }
    for (std::size_t k = 0; k < u.leaf_values.size(); ++k) {
      if (bits(u.leaf_values[k]) != bits(v.leaf_values[k])) return false;
    }
  }
  return true;
}

// A fit of the table's rows cut into shards at `cuts` (the ends of all but
// the last shard), each shard on its own thread with its own copy of the
// same generator state, holding out the rows at positions >= valid_from of
// every shard for validation when valid_from > 0.
struct Shard_Run {
  // The models are built from the addresses of the elements in the vectors below, and their draws
  // point into `states`. Keep the struct in place and its vectors unresized while the models are
  // in use.
  std::vector<std::unique_ptr<Boosting_Model>> models;
  std::vector<std::vector<double>> values, valid_values;
  std::vector<RMatrix> train, valid;
  std::vector<std::vector<float>> y, y_valid;
  std::vector<Shard> shards;
  std::vector<Mersenne_State> states;
};

// `ends` includes the last shard's end, and n_valid[r] rows are held out from the tail of shard r.
// With ends 400, 1900, 3000 and n_valid 0, 300, 150, shard 1 fits rows 400 to 1599 and validates
// on 1600 to 1899.
void run_shards(const Table& t, const std::vector<int32_t>& ends, Boost_Params& params,
                Shard_Run* run, const std::vector<int32_t>& n_valid = {}) {
  const int32_t P = static_cast<int32_t>(ends.size());
  // Everything gets its final size before the threads start. Each thread then writes only its own
  // element r, and no later growth moves an element whose address a model was given.
  run->models.resize(P);
  run->values.resize(P);
  run->valid_values.resize(P);
  run->train.resize(P);
  run->valid.resize(P);
  run->y.resize(P);
  run->y_valid.resize(P);
  run->shards.resize(P);
  // Each shard has its own copy of one state, so shards that draw equally often see the same
  // numbers without sharing a generator between threads.
  run->states.assign(P, fake_r::seeded_as_r_does(42));
  int64_t total = 0, total_valid = 0;
  std::vector<int32_t> first(P), fit_rows(P);
  for (int32_t r = 0; r < P; ++r) {
    first[r] = r == 0 ? 0 : ends[r - 1];
    const int32_t held = n_valid.empty() ? 0 : n_valid[r];
    fit_rows[r] = ends[r] - first[r] - held;
    // first_row counts fitting rows only. In the example above the shards start at 0, 400 and
    // 1600, with 2550 fitting and 450 validation rows in total.
    run->shards[r].first_row = total;
    total += fit_rows[r];
    total_valid += held;
  }
  Thread_World world(P);
  world.run([&](int32_t r, const Shard_Collective& collective) {
    const int32_t from = first[r];
    const int32_t mid = from + fit_rows[r];
    // The values are stored in `run`, not in a local, so they outlive this thread's work along
    // with the matrix made from them.
    run->values[r] = t.rows(from, mid);
    run->train[r] = t.matrix(run->values[r], fit_rows[r]);
    run->y[r].assign(t.y.begin() + from, t.y.begin() + mid);
    // Without n_valid the validation matrix stays default-constructed, as in one_process. A shard
    // that holds out 0 rows while others hold some gets a matrix of zero rows instead.
    if (!n_valid.empty()) {
      run->valid_values[r] = t.rows(mid, ends[r]);
      run->valid[r] = t.matrix(run->valid_values[r], ends[r] - mid);
      run->y_valid[r].assign(t.y.begin() + mid, t.y.begin() + ends[r]);
    }
    Shard& shard = run->shards[r];
    // The collective and both totals are filled in before the model is constructed, since the
    // constructor already receives the shard.
    shard.collective = collective;
    shard.total_rows = total;
    shard.total_valid = total_valid;
    run->models[r] = std::make_unique<Boosting_Model>(&run->train[r], &run->valid[r], run->y[r],
                                                      run->y_valid[r], &params, 1, &shard);
    Boosting_Model& m = *run->models[r];
    // The generator state is attached after construction and before the first round. one_process
    // does it at the same point, so the draws of the rounds line up.
    m.draws.copy = &run->states[r];
    // A model may set `stopped` before n_rounds is reached, so the number of trees is compared in
    // the tests and not assumed.
    for (int32_t i = 0; i < params.n_rounds && !m.stopped; ++i) m.add_one();
  });
}

// The one-process fit of the same rows (the shards' fitting rows in rank
// order, then their validation rows in rank order).
std::unique_ptr<Boosting_Model> one_process(const Table& t, const std::vector<int32_t>& ends,
                                            Boost_Params& params, std::vector<double>* values,
                                            std::vector<double>* valid_values, RMatrix* train,
                                            RMatrix* valid, std::vector<float>* y,
                                            std::vector<float>* y_valid, Mersenne_State* state,
                                            const std::vector<int32_t>& n_valid = {}) {
  // Callers may pass the same vectors again. gather appends to the responses, so without clearing
  // them a second fit would still contain the first one's rows.
  values->clear();
  valid_values->clear();
  y->clear();
  y_valid->clear();
  std::vector<std::pair<int32_t, int32_t>> fit, held;
  int32_t from = 0;
  for (std::size_t r = 0; r < ends.size(); ++r) {
    const int32_t h = n_valid.empty() ? 0 : n_valid[r];
    // Both lists hold half-open row ranges, one per shard, and the held-out range begins where the
    // fitting range ends.
    fit.push_back({from, ends[r] - h});
    held.push_back({ends[r] - h, ends[r]});
    from = ends[r];
  }
  auto gather = [&](const std::vector<std::pair<int32_t, int32_t>>& parts, std::vector<double>* out,
                    std::vector<float>* yy) {
    int32_t rows = 0;
    // The total has to be known before copying, because column c of the output starts at c * rows.
    for (auto [a, b] : parts) rows += b - a;
    out->assign(static_cast<std::size_t>(rows) * t.p, 0.0);
    int32_t at = 0;
    for (auto [a, b] : parts) {
      for (int32_t c = 0; c < t.p; ++c) {
        // `at` is the number of rows already placed by earlier parts. In the example of 400, 1900
        // and 3000, table row 1900 is the first of the third part, so its column 1 value lands at
        // 2550 + 1600 = 4150.
        std::copy(t.x.begin() + c * t.n + a, t.x.begin() + c * t.n + b,
                  out->begin() + c * rows + at);
      }
      yy->insert(yy->end(), t.y.begin() + a, t.y.begin() + b);
      at += b - a;
    }
    return rows;
  };
  const int32_t rows = gather(fit, values, y);
  *train = t.matrix(*values, rows);
  if (!n_valid.empty()) {
    const int32_t vrows = gather(held, valid_values, y_valid);
    *valid = t.matrix(*valid_values, vrows);
  } else {
    *valid = RMatrix{};
  }
  auto model = std::make_unique<Boosting_Model>(train, valid, *y, *y_valid, &params, 1);
  *state = fake_r::seeded_as_r_does(42);
  // The model keeps a pointer to the caller's state, which therefore has to live for as long as
  // the model draws.
  model->draws.copy = state;
  for (int32_t i = 0; i < params.n_rounds && !model->stopped; ++i) model->add_one();
  return model;
}

// Share of the nodes of `a`'s trees whose split feature (or leaf) is the
// same at the same place in `b`'s trees.
double same_split_share(const Boosting_Model& a, const Boosting_Model& b) {
  int64_t same = 0, all = 0;
  // Only rounds that both models have are compared, so callers check the number of trees
  // separately.
  for (std::size_t i = 0; i < a.trees.size() && i < b.trees.size(); ++i) {
    const auto& u = a.trees[i]->nodes;
    const auto& v = b.trees[i]->nodes;
    for (std::size_t j = 0; j < u.size(); ++j) {
      ++all;
      // The comparison goes by node index, and a node of `a` with no counterpart counts as
      // different. If `a` has 7 nodes and `b` has 5 that all agree, the share is 5/7. Extra nodes
      // in `b` are not counted, so swapping the arguments can change the result.
      same += j < v.size() && u[j].feature == v[j].feature;
    }
  }
  // With no nodes to compare the share is 1, which avoids dividing by zero.
  return all == 0 ? 1.0 : static_cast<double>(same) / static_cast<double>(all);
}

}  // namespace

TEST(ShardSelect, OrderStatisticsOfAllShardsTogether) {
  // Three shards of values with ties, both zeros and infinities; shard 1 has
  // none at all for the second selection.
  std::vector<std::vector<float>> parts = {
      {3.0f, -0.0f, 1.0f, 1.0f, std::numeric_limits<float>::infinity(), -2.5f},
      {0.0f, 1.0f, 7.0f},
      {-std::numeric_limits<float>::infinity(), 1.0f, 2.0f, 0.0f, -0.0f, 9.5f, 1e-30f}};
  std::vector<float> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  std::vector<uint32_t> keys;
  for (float v : all) keys.push_back(float_order_key(v));
  // Sorting the order keys of all 16 values gives the reference: keys[rank] is what every shard
  // should get for that rank.
  std::sort(keys.begin(), keys.end());
  const int64_t n = static_cast<int64_t>(keys.size());

  Thread_World world(3);
  std::vector<std::vector<float>> by_runs(3), by_keys(3);
  world.run([&](int32_t r, const Shard_Collective& c) {
    std::vector<float> values = parts[r];
    std::vector<float> second = r == 1 ? std::vector<float>() : parts[r];
    std::vector<uint32_t> sorted;
    for (float v : parts[r]) sorted.push_back(float_order_key(v));
    std::sort(sorted.begin(), sorted.end());
    // Leaving out shard 1's 3 values gives 13, so the extra selection asks for rank 12, the
    // largest of them.
    const int64_t n_second = n - static_cast<int64_t>(parts[1].size());
    std::vector<Run_Selection> runs;
    std::vector<Sorted_Selection> sels;
    // Each rank gets its own copy of the values, so no selection depends on what another did to
    // its buffer.
    std::vector<std::vector<float>> copies(n, values);
    for (int64_t rank = 0; rank < n; ++rank) {
      // The length is this shard's own, but the rank counts over all shards: shard 1 has 3 values
      // and still asks for ranks up to 15.
      runs.push_back({copies[rank].data(), static_cast<int64_t>(values.size()), rank});
      sels.push_back({sorted.data(), static_cast<int64_t>(sorted.size()), rank});
    }
    runs.push_back({second.data(), static_cast<int64_t>(second.size()), n_second - 1});
    // The output needs room for 17 results, one for each of the 16 ranks and one for the extra
    // selection at index n.
    by_runs[r].resize(runs.size());
    select_in_runs(c, runs, by_runs[r].data(), kTrafficOther, 1);
    for (uint32_t k : select_sorted_keys(c, sels, kTrafficOther)) {
      by_keys[r].push_back(order_key_float(k));
    }
  });
  // Every shard is checked, because each of them must end up with the answer and not just one.
  for (int32_t r = 0; r < 3; ++r) {
    for (int64_t rank = 0; rank < n; ++rank) {
      EXPECT_EQ(float_order_key(by_runs[r][rank]), keys[rank]) << "rank " << rank;
      EXPECT_EQ(float_bits(by_keys[r][rank]), float_bits(order_key_float(keys[rank])));
    }
    // The largest without shard 1's values.
    EXPECT_EQ(by_runs[r][n], std::numeric_limits<float>::infinity());
  }
}

TEST(ShardBins, CutsAndRangesAreThoseOfAllRowsTogether) {
  const Table t(2000);
  // Binning all rows at once is the reference. The shards see 500, 900 and 600 rows and must still
  // arrive at these cuts.
  const TrainHist whole(t.matrix(t.x, t.n), 32);
  const std::vector<int32_t> ends = {500, 1400, 2000};
  Thread_World world(3);
  std::vector<TrainHist> parts(3);
  world.run([&](int32_t r, const Shard_Collective& c) {
    const int32_t from = r == 0 ? 0 : ends[r - 1];
    const std::vector<double> values = t.rows(from, ends[r]);
    Shard shard;
    shard.collective = c;
    parts[r] = shard_train_hist(shard, t.matrix(values, ends[r] - from), 32, 1);
  });
  for (int32_t r = 0; r < 3; ++r) {
    const int32_t from = r == 0 ? 0 : ends[r - 1];
    for (int32_t f = 0; f < t.p; ++f) {
      const HistFeature& a = whole.features[f];
      const HistFeature& b = parts[r].features[f];
      // Stopping on unequal bin counts keeps the range comparisons below meaningful.
      ASSERT_EQ(a.n_bins, b.n_bins) << "feature " << f;
      EXPECT_EQ(a.bin_min, b.bin_min);
      EXPECT_EQ(a.bin_max, b.bin_max);
      const std::vector<int32_t> all_bins = feature_bins(whole, f);
      const std::vector<int32_t> own = feature_bins(parts[r], f);
      // A shard's row 0 is row `from` of the whole table, so shard 1's codes are matched against
      // the whole codes starting at row 500.
      EXPECT_TRUE(std::equal(own.begin(), own.end(), all_bins.begin() + from)) << "feature " << f;
    }
  }
}

TEST(ShardFit, OneShardIsTheOneProcessFitBitForBit) {
  const Table t(1500);
  Boost_Params params = fit_params(12);
  Shard_Run run;
  // One shard of 1500 rows holds out its last 300 and fits 1200. With no second shard there are no
  // partial sums to combine, so exact equality can be demanded throughout.
  run_shards(t, {1500}, params, &run, {300});
  std::vector<double> values, valid_values;
  RMatrix train, valid;
  std::vector<float> y, y_valid;
  Mersenne_State state;
  auto single = one_process(t, {1500}, params, &values, &valid_values, &train, &valid, &y,
                            &y_valid, &state, {300});
  const Boosting_Model& m = *run.models[0];
  ASSERT_EQ(m.trees.size(), single->trees.size());
  for (std::size_t i = 0; i < m.trees.size(); ++i) {
    EXPECT_TRUE(same_tree(*m.trees[i], *single->trees[i])) << "tree " << i;
  }
  EXPECT_EQ(m.base_values, single->base_values);
  EXPECT_EQ(m.loss_by_level, single->loss_by_level);
  EXPECT_EQ(m.pred_valid, single->pred_valid);
}

TEST(ShardFit, UnevenShardsGrowOneModelCloseToTheOneProcessFit) {
  // Three uneven shards, one of them without validation rows.
  const Table t(3000);
  const std::vector<int32_t> ends = {400, 1900, 3000};
  const std::vector<int32_t> held = {0, 300, 150};
  Boost_Params params = fit_params(25);
  // A patience is set so that the stopping round is tested as well. The shards must agree on it
  // with each other and with the one-process fit.
  params.patience = 5;
  Shard_Run run;
  run_shards(t, ends, params, &run, held);
  std::vector<double> values, valid_values;
  RMatrix train, valid;
  std::vector<float> y, y_valid;
  Mersenne_State state;
  auto single = one_process(t, ends, params, &values, &valid_values, &train, &valid, &y, &y_valid,
                            &state, held);

  const Boosting_Model& first = *run.models[0];
  for (int32_t r = 1; r < 3; ++r) {
    const Boosting_Model& m = *run.models[r];
    ASSERT_EQ(m.trees.size(), first.trees.size());
    for (std::size_t i = 0; i < m.trees.size(); ++i) {
      // Among the shards the trees must match to the bit, while against the one-process fit only a
      // high share of equal splits is required.
      EXPECT_TRUE(same_tree(*m.trees[i], *first.trees[i])) << "shard " << r << ", tree " << i;
    }
    EXPECT_EQ(m.loss_total, first.loss_total);
    EXPECT_EQ(m.best_round, first.best_round);
  }
  EXPECT_EQ(first.base_values, single->base_values);
  EXPECT_EQ(first.trees.size(), single->trees.size());
  EXPECT_EQ(first.best_round, single->best_round);
  EXPECT_GE(same_split_share(first, *single), 0.99);
  // Rounds are counted from 1 and the losses indexed from 0, so 25 finished rounds put the last
  // loss at index 24. At least one round must have run.
  const int32_t last = first.rounds_done - 1;
  // Sums over shards round differently from sums in one pass, so near ties
  // between splits may fall the other way and the trees after them drift a
  // little on data this small.
  EXPECT_NEAR(first.loss_total[last], single->loss_total[last],
              1e-2 * std::fabs(single->loss_total[last]));
}

namespace {

TEST(ShardFit, ExactSumsGrowTheOneProcessModelBitForBitOnUnevenShards) {
  // Levels k / 6, whose gradients float sums round differently over shards.
  const Table t(3000);
  const std::vector<int32_t> ends = {400, 1900, 3000};
  std::vector<double> values, valid_values;
  RMatrix train, valid;
  std::vector<float> y, y_valid;
  Mersenne_State state;
  int32_t float_trees_differ = 0;
  // The pass with plain sums serves as the control, and only the exact pass has to reproduce every
  // tree.
  for (bool exact : {false, true}) {
    Boost_Params params = fit_params(25);
    params.exact_sums = exact;
    Shard_Run run;
    run_shards(t, ends, params, &run);
    auto single = one_process(t, ends, params, &values, &valid_values, &train, &valid, &y,
                              &y_valid, &state);
    for (int32_t r = 0; r < 3; ++r) {
      const Boosting_Model& m = *run.models[r];
      // The tree counts must match in both passes, which also makes the indexing below valid.
      ASSERT_EQ(m.trees.size(), single->trees.size());
      for (std::size_t i = 0; i < m.trees.size(); ++i) {
        const bool same = same_tree(*m.trees[i], *single->trees[i]);
        if (exact) {
          EXPECT_TRUE(same) << "shard " << r << ", tree " << i;
        } else {
          // This adds 1 for each differing tree of each shard, so one round can contribute up to
          // 3.
          float_trees_differ += !same;
        }
      }
    }
  }
  // Without exact sums the shards' trees drift from the one-process ones.
  EXPECT_GT(float_trees_differ, 0);
}

}  // namespace
