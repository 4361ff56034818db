#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "boost/code_routes.h"
#include "boost/flat_model.h"
#include "data/TrainHist.h"
#include "data/dataset_column.h"
#include "data/encode_columns.h"
#include "data/matrix_values.h"
#include "test_helpers.h"

namespace {

bool same_floats(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Two binnings agree in every bin, range and row code.
void expect_same_binning(const TrainHist& a, const TrainHist& b, const char* what) {
  ASSERT_EQ(a.ncol, b.ncol) << what;
  ASSERT_EQ(a.nrow, b.nrow) << what;
  ASSERT_EQ(a.row_bins.width, b.row_bins.width) << what;
  for (int32_t f = 0; f < a.ncol; ++f) {
    const HistFeature& x = a.features[f];
    const HistFeature& y = b.features[f];
    EXPECT_EQ(x.n_bins, y.n_bins) << what << " feature " << f;
    EXPECT_TRUE(same_floats(x.cuts, y.cuts)) << what << " feature " << f;
    EXPECT_TRUE(same_floats(x.bin_min, y.bin_min)) << what << " feature " << f;
    EXPECT_TRUE(same_floats(x.bin_max, y.bin_max)) << what << " feature " << f;
    EXPECT_EQ(x.has_plain_nan, y.has_plain_nan) << what << " feature " << f;
    EXPECT_EQ(feature_bins(a, f), feature_bins(b, f)) << what << " feature " << f;
  }
}

// A table as R hands one in: a shifted numeric column with NA, NaN and a
// signed zero pair, a factor's codes through a look-up (with missing and
// unknown codes), an integer column read as numbers, and a column of few
// distinct values.
struct Table_Fixture {
  int32_t n;
  std::vector<double> raw;
  std::vector<int32_t> codes;
  std::vector<int32_t> ints;
  std::vector<double> few;
  std::vector<int32_t> lookup = {3, 1, 2, 5, 4};
  Column_Table table;

  explicit Table_Fixture(int32_t rows) : n(rows) {
    std::mt19937 gen(5);
    std::normal_distribution<double> normal;
    for (int32_t i = 0; i < n; ++i) {
      raw.push_back(100.0 + normal(gen));
      codes.push_back(i % 9 == 0 ? R_NaInt : 1 + static_cast<int32_t>(gen() % 6));
      ints.push_back(i % 13 == 0 ? R_NaInt : static_cast<int32_t>(gen() % 1000) - 500);
      few.push_back(i % 11 == 0 ? R_NaReal : static_cast<double>(gen() % 5) * 0.25);
    }
    raw[3] = R_NaReal;
    raw[4] = std::nan("");
    raw[5] = 100.0;  // 0 once shifted
    table.na = R_NaReal;
    table.int_na = R_NaInt;
    table.columns.resize(4);
    table.columns[0].values = raw.data();
    table.columns[0].shift = true;
    table.columns[0].offset = 100.0;
    table.columns[1].codes = codes.data();
    table.columns[1].lookup = lookup.data();
    table.columns[1].n_lookup = static_cast<int32_t>(lookup.size());
    table.columns[2].codes = ints.data();
    table.columns[2].shift = true;
    table.columns[2].offset = 20.5;
    table.columns[3].values = few.data();
  }

  std::vector<int32_t> categorical() const { return {0, 1, 0, 0}; }
  std::vector<int32_t> n_levels() const { return {0, 5, 0, 0}; }

  // The table as the double matrix R would have encoded.
  std::vector<double> encoded() const {
    std::vector<double> out(static_cast<std::size_t>(n) * 4);
    encode_columns(table.columns, n, table.na, table.int_na, out.data(), 1);
    return out;
  }

  RMatrix view(std::shared_ptr<const Column_Table> t, const std::vector<int32_t>& rows) const {
    RMatrix m;
    m.table = std::move(t);
    m.rows = rows;
    m.nrow = static_cast<int32_t>(rows.empty() ? n : rows.size());
    m.ncol = 4;
    m.categorical = categorical();
    m.n_levels = n_levels();
    m.empty = false;
    return m;
  }
};

// The rows of `x` (n x p, column-major) picked by `rows`, as a matrix.
std::vector<double> picked(const std::vector<double>& x, int32_t n, int32_t p,
                           const std::vector<int32_t>& rows) {
  std::vector<double> out;
  for (int32_t c = 0; c < p; ++c) {
    for (int32_t r : rows) out.push_back(x[static_cast<std::size_t>(c) * n + r]);
  }
  return out;
}

// A column of a binned dataset, its bytes kept in `bytes`.
Column_Source stored_column(const Column_Source& from, int64_t n, int32_t n_levels,
                            std::vector<uint8_t>& bytes, std::vector<float>& distinct) {
  Column_Source out;
  if (n_levels > 0) {
    out.kind = level_kind(n_levels);
    bytes.resize(static_cast<std::size_t>(n) * stored_width(out.kind));
    store_levels(from, n, n_levels, R_NaReal, R_NaInt, bytes.data());
  } else {
    Numeric_Plan plan = plan_numeric(from, n, R_NaReal, R_NaInt);
    out.kind = plan.kind;
    bytes.resize(static_cast<std::size_t>(n) * stored_width(out.kind));
    store_numeric(plan, n, bytes.data());
    distinct = plan.distinct;
    out.distinct = distinct.empty() ? nullptr : distinct.data();
  }
  out.stored = bytes.data();
  return out;
}

}  // namespace

// A view of some rows of a table read in place bins exactly as the matrix of
// those rows that R would have encoded, on any thread count; so does a view
// of a view, and a binned dataset's columns read back.
TEST(DataViews, BinningAViewEqualsBinningItsEncodedRows) {
  Table_Fixture fx(9000);
  const std::vector<double> x = fx.encoded();
  auto table = std::make_shared<const Column_Table>(fx.table);
  std::vector<int32_t> rows;
  for (int32_t r = 0; r < fx.n; ++r) {
    if (r % 10 != 3) rows.push_back(r);
  }
  const std::vector<double> x_rows = picked(x, fx.n, 4, rows);
  const RMatrix matrix = make_matrix(x_rows, static_cast<int>(rows.size()), 4, fx.categorical(),
                                     fx.n_levels());
  const RMatrix view = fx.view(table, rows);
  for (int32_t threads : {1, 2}) {
    for (int max_bins : {2, 16, 255, 300}) {
      expect_same_binning(TrainHist(matrix, max_bins, threads), TrainHist(view, max_bins, threads),
                          "view");
    }
  }
  // Every third row of the view, through a view of the view.
  std::vector<int32_t> thirds;
  for (int32_t r = 0; r < view.nrow; r += 3) thirds.push_back(r);
  const RMatrix inner = row_view(view, thirds.data(), static_cast<int32_t>(thirds.size()));
  std::vector<int32_t> source;
  for (int32_t r : thirds) source.push_back(rows[r]);
  const std::vector<double> x_inner = picked(x, fx.n, 4, source);
  expect_same_binning(TrainHist(make_matrix(x_inner, static_cast<int>(source.size()), 4,
                                            fx.categorical(), fx.n_levels()),
                                64),
                      TrainHist(inner, 64), "view of a view");
  for (int32_t r = 0; r < inner.nrow; ++r) {
    for (int32_t c = 0; c < 4; ++c) {
      const double a = x_inner[static_cast<std::size_t>(c) * source.size() + r];
      const double b = matrix_value(inner, c, r);
      ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << c << " " << r;
    }
  }

  // The dataset's columns: the shifted numbers and the integers as two-byte
  // ranks, the levels as bytes, the few values as one-byte ranks.
  std::vector<std::vector<uint8_t>> bytes(4);
  std::vector<std::vector<float>> distinct(4);
  auto stored = std::make_shared<Column_Table>();
  stored->na = R_NaReal;
  stored->int_na = R_NaInt;
  for (int32_t c = 0; c < 4; ++c) {
    stored->columns.push_back(
        stored_column(fx.table.columns[c], fx.n, fx.n_levels()[c], bytes[c], distinct[c]));
  }
  EXPECT_EQ(stored->columns[0].kind, Stored_Kind::rank16);
  EXPECT_EQ(stored->columns[1].kind, Stored_Kind::level8);
  EXPECT_EQ(stored->columns[2].kind, Stored_Kind::rank16);
  EXPECT_EQ(stored->columns[3].kind, Stored_Kind::rank8);
  const RMatrix stored_view = fx.view(stored, rows);
  expect_same_binning(TrainHist(matrix, 255, 2), TrainHist(stored_view, 255, 2), "dataset");
  for (int32_t r = 0; r < stored_view.nrow; r += 7) {
    for (int32_t c = 0; c < 4; ++c) {
      const double a = matrix_value(matrix, c, r);
      const double b = matrix_value(stored_view, c, r);
      // Numbers come back as their floats, which is all the trees read.
      if (std::isnan(a)) {
        EXPECT_TRUE(is_na_value(b)) << c << " " << r;
      } else {
        EXPECT_EQ(static_cast<float>(a), static_cast<float>(b)) << c << " " << r;
      }
    }
  }
}

// Ranks cannot tell -0 from +0 apart, so a column holding both keeps its
// floats, signs and all; a column of distinct values beyond two bytes of
// ranks keeps its floats too.
TEST(DataViews, DatasetColumnsKeepEveryFloatTheTreesRead) {
  std::vector<double> zeros = {0.0, -0.0, 1.5, R_NaReal, -0.0, std::nan("")};
  Column_Source source;
  source.values = zeros.data();
  Numeric_Plan plan = plan_numeric(source, 6, R_NaReal, R_NaInt);
  EXPECT_EQ(plan.kind, Stored_Kind::floats);
  std::vector<float> kept(6);
  store_numeric(plan, 6, kept.data());
  for (int i = 0; i < 6; ++i) {
    if (std::isnan(zeros[i])) {
      EXPECT_TRUE(std::isnan(kept[i]));
    } else {
      EXPECT_EQ(std::signbit(kept[i]), std::signbit(zeros[i])) << i;
      EXPECT_EQ(kept[i], static_cast<float>(zeros[i]));
    }
  }
  std::vector<double> many(70000);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = 0.001 * static_cast<double>(i);
  source.values = many.data();
  EXPECT_EQ(plan_numeric(source, 70000, R_NaReal, R_NaInt).kind, Stored_Kind::floats);
  EXPECT_EQ(plan_numeric(source, 65535, R_NaReal, R_NaInt).kind, Stored_Kind::rank16);
  EXPECT_EQ(plan_numeric(source, 255, R_NaReal, R_NaInt).kind, Stored_Kind::rank8);
  EXPECT_EQ(level_kind(255), Stored_Kind::level8);
  EXPECT_EQ(level_kind(256), Stored_Kind::level16);
  EXPECT_EQ(level_kind(70000), Stored_Kind::level32);
}

namespace {

// A tree of depth 3 over the fixture's matrix whose thresholds are random
// values (so that bins straddle them), with categorical and NA-left splits.
Tree random_tree(const RMatrix& m, std::mt19937& gen) {
  Tree t;
  t.nodes.resize(15);
  for (int32_t j = 0; j < 7; ++j) {
    TreeNode& node = t.nodes[j];
    node.left = 2 * j + 1;
    node.right = 2 * j + 2;
    node.feature = static_cast<int32_t>(gen() % 4);
    node.na_left = gen() % 2 == 0;
    if (m.categorical[node.feature] != 0) {
      node.is_categorical = true;
      node.n_categories = 5;
      node.category_bits = {static_cast<uint64_t>(gen() % 64) << 1};
    } else {
      const int32_t r = static_cast<int32_t>(gen() % m.nrow);
      const double x = matrix_value(m, node.feature, r);
      node.threshold = std::isnan(x) ? 0.0f : static_cast<float>(x);
      // Now and then halfway to the next float, or infinite.
      if (gen() % 4 == 0) node.threshold = std::nextafter(node.threshold, 1e30f);
      if (gen() % 17 == 0) node.threshold = std::numeric_limits<float>::infinity();
    }
  }
  return t;
}

}  // namespace

// Routing by bin codes sends every row of the binning where route_row sends
// it by value: thresholds inside bins (whose rows go by their value),
// between bins, infinite, NaN that is not NA on a missing-left split, level
// sets; for rows of a matrix and of a table view alike.
TEST(DataViews, CodeRoutingReachesRouteRowsLeaf) {
  Table_Fixture fx(3000);
  std::vector<double> x = fx.encoded();
  x[7] = std::nan("");  // a NaN that is not NA, which the matrix keeps
  const RMatrix matrix = make_matrix(x, fx.n, 4, fx.categorical(), fx.n_levels());
  auto table = std::make_shared<const Column_Table>(fx.table);
  std::vector<int32_t> rows;
  for (int32_t r = 0; r < fx.n; r += 2) rows.push_back(r);
  const RMatrix view = fx.view(table, rows);
  std::mt19937 gen(9);
  int32_t by_value = 0;
  for (const RMatrix* m : {&matrix, &view}) {
    // 300 bins take two-byte codes, routed by the rules instead of tables.
    for (int max_bins : {4, 32, 255, 300}) {
      const TrainHist hist(*m, max_bins, 1);
      for (int trial = 0; trial < 40; ++trial) {
        auto tree = std::make_shared<Tree>(random_tree(*m, gen));
        Trained_Model one;
        one.n_targets = 1;
        one.trees = {tree};
        one.n_trees = 1;
        const Flat_Model flat = flatten_model(one, 0, SIZE_MAX);
        const Code_Tree codes = code_tree(flat, hist);
        for (const Code_Node& node : codes.nodes) by_value += node.value_code > 0;
        std::vector<int32_t> leaf(static_cast<std::size_t>(m->nrow));
        for (int32_t threads : {1, 2}) {
          route_by_codes(codes, hist, *m, leaf, threads);
          for (int32_t r = 0; r < m->nrow; ++r) {
            ASSERT_EQ(leaf[r], route_matrix_row(*tree, *m, r))
                << "row " << r << ", trial " << trial << ", " << max_bins << " bins";
          }
        }
      }
    }
  }
  // The fixture does reach bins that straddle a threshold.
  EXPECT_GT(by_value, 0);
}
