/*
 * Checks how a trained boosting model is written to bytes and read back. One small hand-built
 * model, chosen for awkward floats and a two-word category set, feeds nearly all the tests, which
 * either compare it field by field after a round trip or damage it and look at the error text.
 * Damage is done in two ways: to the bytes of a finished image, or to the model before it is
 * serialized. Edits that should get past the checksum are followed by a fresh one, so that the
 * later checks are the ones that answer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "boost/Tree.h"
#include "boost/model_io.h"
#include "test_helpers.h"
#include "tree_builders.h"

namespace {

// Comparing bit patterns tells -0 from 0, which == treats as equal, and lets a NaN match itself.
// The copy through memcpy avoids the undefined behaviour of reading a float through an integer
// pointer.
uint32_t bits(float x) {
  uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// Two features: column 0 numeric, column 1 categorical with 70 levels (two
// words of category bits). Values include -0, a denormal and the largest
// floats so that the round trip has to keep bit patterns, not just values.
Trained_Model sample_model() {
  Trained_Model m;
  m.n_targets = 3;
  m.n_features = 2;
  m.learning_rate = 0.1f;
  m.base_values = {-1.5f, 0.0f, std::numeric_limits<float>::denorm_min()};

  auto t1 = std::make_shared<Tree>();
  TreeNode root;
  root.feature = 0;
  root.threshold = 0.3f;
  root.na_left = false;
  root.left = 1;
  root.right = 2;
  root.leaf_weight = 0.25f;
  TreeNode cat;
  cat.feature = 1;
  cat.is_categorical = true;
  cat.n_categories = 70;
  // Bit 63 is the last of the first word and bit 5 of the second is number 64 + 5 = 69 overall, so
  // a reader that drops or swaps a word changes the set.
  cat.category_bits = {(uint64_t{1} << 3) | (uint64_t{1} << 63), uint64_t{1} << 5};
  cat.left = 3;
  cat.right = 4;
  // Positions matter: the root points to 1 and 2, the categorical node to 3 and 4, so children
  // come after their parent. The last leaf has no leaf values at all, which the format must accept
  // next to the full length of three.
  t1->nodes = {root, cat, leaf(-0.0f, {1.0f, 2.0f, 3.0f}),
               leaf(0.5f, {std::numeric_limits<float>::max(), -0.0f, 7.25f}),
               leaf(-0.75f, {})};
  auto t2 = std::make_shared<Tree>();
  t2->nodes = {leaf(-std::numeric_limits<float>::max(), {0.1f, 0.2f, 0.3f})};
  m.trees = {t1, t2};
  m.n_trees = 2;
  return m;
}

// The order of arguments counts: a may hold more trees than its n_trees, while b must hold exactly
// that many. Sizes are asserted before each loop because b is indexed with a's bounds. A failed
// ASSERT leaves only this helper, and the calling test carries on.
void expect_same_model(const Trained_Model& a, const Trained_Model& b) {
  ASSERT_EQ(a.n_targets, b.n_targets);
  ASSERT_EQ(a.n_features, b.n_features);
  ASSERT_EQ(a.n_trees, b.n_trees);
  ASSERT_EQ(b.trees.size(), static_cast<size_t>(b.n_trees));
  EXPECT_EQ(bits(a.learning_rate), bits(b.learning_rate));
  ASSERT_EQ(a.base_values.size(), b.base_values.size());
  for (size_t k = 0; k < a.base_values.size(); ++k) {
    EXPECT_EQ(bits(a.base_values[k]), bits(b.base_values[k]));
  }
  for (int32_t t = 0; t < a.n_trees; ++t) {
    const auto& na = a.trees[t]->nodes;
    const auto& nb = b.trees[t]->nodes;
    ASSERT_EQ(na.size(), nb.size());
    for (size_t i = 0; i < na.size(); ++i) {
      SCOPED_TRACE("tree " + std::to_string(t) + " node " + std::to_string(i));
      EXPECT_EQ(na[i].left, nb[i].left);
      EXPECT_EQ(na[i].right, nb[i].right);
      EXPECT_EQ(na[i].feature, nb[i].feature);
      EXPECT_EQ(bits(na[i].threshold), bits(nb[i].threshold));
      EXPECT_EQ(na[i].is_categorical, nb[i].is_categorical);
      EXPECT_EQ(na[i].n_categories, nb[i].n_categories);
      EXPECT_EQ(na[i].category_bits, nb[i].category_bits);
      EXPECT_EQ(na[i].na_left, nb[i].na_left);
      EXPECT_EQ(bits(na[i].leaf_weight), bits(nb[i].leaf_weight));
      ASSERT_EQ(na[i].leaf_values.size(), nb[i].leaf_values.size());
      for (size_t k = 0; k < na[i].leaf_values.size(); ++k) {
        EXPECT_EQ(bits(na[i].leaf_values[k]), bits(nb[i].leaf_values[k]));
      }
    }
  }
}

// The checksum the format closes with (64-bit FNV-1a), so that tests can
// forge images that pass it and reach the structural checks.
void resign(std::vector<uint8_t>& bytes) {
  uint64_t h = 14695981039346656037ull;
  // Needs an image of at least 8 bytes, as a shorter one would make this unsigned difference wrap.
  // The sum covers everything before the last 8 bytes and is stored lowest byte first.
  const size_t body = bytes.size() - 8;
  for (size_t i = 0; i < body; ++i) {
    h ^= bytes[i];
    h *= 1099511628211ull;
  }
  for (int i = 0; i < 8; ++i) bytes[body + i] = static_cast<uint8_t>(h >> (8 * i));
}

// An empty string means the image was accepted. Only runtime_error is caught, so another exception
// type, such as a failed allocation, escapes and fails the test.
std::string error_of(const std::vector<uint8_t>& bytes) {
  try {
    deserialize_model(bytes.data(), bytes.size());
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(ModelIo, RoundTripKeepsEveryBitAndPrediction) {
  Trained_Model m = sample_model();
  std::vector<uint8_t> bytes = serialize_model(m);
  EXPECT_EQ(bytes.size(), model_byte_size(m));
  Trained_Model back = deserialize_model(bytes.data(), bytes.size());
  expect_same_model(m, back);
  // Writing the loaded model again would also reveal a difference in a serialized field that the
  // comparison above does not look at.
  EXPECT_EQ(serialize_model(back), bytes);

  // Rows that reach every leaf, missing values and uncovered codes included.
  std::vector<double> x = {0.1, 0.1, 0.1, 0.9, R_NaReal, 0.2,  // numeric column
                           3, 64, 69, 1, 2, R_NaReal};          // codes
  // The data are column-major with 6 rows, so row r takes x[r] and x[r + 6]. Row 4 has a missing
  // numeric value and goes right at the root, since na_left is false there.
  for (int32_t r = 0; r < 6; ++r) {
    for (int32_t t = 0; t < m.n_trees; ++t) {
      EXPECT_EQ(route_row(*m.trees[t], x.data(), 6, r), route_row(*back.trees[t], x.data(), 6, r));
    }
  }
}

TEST(ModelIo, ModelWithoutTreesAndSavingOnlyTheKeptTrees) {
  Trained_Model empty;
  empty.n_targets = 1;
  empty.base_values = {4.0f};
  std::vector<uint8_t> bytes = serialize_model(empty);
  expect_same_model(empty, deserialize_model(bytes.data(), bytes.size()));

  Trained_Model m = sample_model();
  m.n_trees = 1;  // only the first tree counts
  bytes = serialize_model(m);
  Trained_Model back = deserialize_model(bytes.data(), bytes.size());
  EXPECT_EQ(back.trees.size(), 1u);
  // The model holds two trees, so a count of 3 has to be refused while writing.
  m.n_trees = 3;
  EXPECT_THROW(serialize_model(m), std::runtime_error);
}

TEST(ModelIo, EveryTruncationAndEveryFlippedBitIsRejected) {
  const std::vector<uint8_t> good = serialize_model(sample_model());
  // A length of 0 passes an empty buffer whose pointer may be null, so the size has to be checked
  // before a byte is read.
  for (size_t n = 0; n < good.size(); ++n) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + n);
    EXPECT_NE(error_of(cut), "") << "prefix of " << n << " bytes";
  }
  for (size_t i = 0; i < good.size(); ++i) {
    // The flips also hit the stored checksum. In the body, a single changed byte always alters the
    // sum, because the xor and the multiplication by an odd number are both reversible modulo
    // 2^64.
    for (int b : {0, 7}) {
      std::vector<uint8_t> bad = good;
      bad[i] ^= static_cast<uint8_t>(1u << b);
      EXPECT_NE(error_of(bad), "") << "byte " << i << " bit " << b;
    }
  }
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  EXPECT_NE(error_of(longer), "");
}

TEST(ModelIo, ForeignBytesAndOtherVersionsGetTheirOwnMessage) {
  std::vector<uint8_t> junk = {'R', 'D', 'X', '3', 0, 1, 2, 3, 4, 5};
  EXPECT_NE(error_of(junk).find("not a saved veltrask model"), std::string::npos);
  std::vector<uint8_t> bytes = serialize_model(sample_model());
  bytes[8] = 3;  // version field follows the 8-byte tag
  resign(bytes);
  EXPECT_NE(error_of(bytes).find("format version 3"), std::string::npos);
}

// Models that pass the checksum but would send native code astray.
TEST(ModelIo, StructuralFaultsAreRejectedEvenWithAValidChecksum) {
  struct Case {
    const char* name;
    std::function<void(Trained_Model&)> spoil;
    const char* message;
  };
  // The sample tree has nodes 0 to 4 and the model columns 0 and 1, so child 5 and feature 2 are
  // each the first value out of range. A child at or before its parent could make routing loop
  // forever. In the messages starting values count from 1, so base_values[1] is number 2, while
  // nodes and trees count from 0.
  std::vector<Case> cases = {
      {"no levels", [](Trained_Model& m) { m.n_targets = 0; }, "number of levels"},
      {"base values", [](Trained_Model& m) { m.base_values.pop_back(); }, "base values"},
      {"negative feature count", [](Trained_Model& m) { m.n_features = -1; }, "features"},
      {"backward child", [](Trained_Model& m) { m.trees[0]->nodes[1].left = 0; }, "child"},
      {"self child", [](Trained_Model& m) { m.trees[0]->nodes[1].right = 1; }, "child"},
      {"child past the end", [](Trained_Model& m) { m.trees[0]->nodes[0].right = 5; }, "child"},
      {"one child only", [](Trained_Model& m) { m.trees[0]->nodes[0].right = -1; }, "child"},
      {"missing feature", [](Trained_Model& m) { m.trees[0]->nodes[0].feature = 2; }, "column"},
      {"feature below -1", [](Trained_Model& m) { m.trees[0]->nodes[2].feature = -5; }, "column"},
      {"short category set",
       [](Trained_Model& m) { m.trees[0]->nodes[1].category_bits.pop_back(); }, "category set"},
      {"more categories than bits",
       [](Trained_Model& m) { m.trees[0]->nodes[1].n_categories = 128; }, "category set"},
      {"negative categories",
       [](Trained_Model& m) { m.trees[0]->nodes[1].n_categories = -64; }, "negative"},
      {"bits on a numeric node",
       [](Trained_Model& m) { m.trees[0]->nodes[0].category_bits = {1}; }, "category set"},
      {"leaf values of the wrong length",
       [](Trained_Model& m) { m.trees[0]->nodes[3].leaf_values.push_back(1.0f); }, "leaf values"},
      {"empty tree", [](Trained_Model& m) { m.trees[1]->nodes.clear(); }, "no nodes"},
      // Well formed, but a NaN or an infinity would reach every prediction.
      {"NaN starting value", [](Trained_Model& m) { m.base_values[1] = std::nanf(""); },
       "starting value 2 is not a finite number"},
      {"infinite learning rate",
       [](Trained_Model& m) { m.learning_rate = std::numeric_limits<float>::infinity(); },
       "learning rate"},
      {"infinite leaf value",
       [](Trained_Model& m) {
         m.trees[0]->nodes[3].leaf_values[0] = -std::numeric_limits<float>::infinity();
       },
       "node 3 of tree 0 has a leaf weight or value that is not a finite number"},
      {"NaN leaf weight", [](Trained_Model& m) { m.trees[1]->nodes[0].leaf_weight = std::nanf(""); },
       "node 0 of tree 1"},
  };
  for (const Case& c : cases) {
    // Built anew for each case: trees are held by shared pointers, so spoiling a plain copy would
    // spoil the original too.
    Trained_Model m = sample_model();
    c.spoil(m);
    // The writer does not refuse these faults and signs the result itself, which leaves the
    // rejection to the reader.
    std::vector<uint8_t> bytes = serialize_model(m);
    EXPECT_NE(error_of(bytes).find(c.message), std::string::npos)
        << c.name << ": " << error_of(bytes);
  }
}

TEST(ModelIo, HugeCountsFailWithoutAllocating) {
  const std::vector<uint8_t> good = serialize_model(sample_model());
  // Offsets in the image of sample_model: n_trees at 24, the base-value count
  // at 28, the first tree's node count at 44, the root's word count at 69.
  for (size_t offset : {24u, 28u, 44u, 69u}) {
    std::vector<uint8_t> bad = good;
    for (int i = 0; i < 4; ++i) bad[offset + i] = 0xff;
    // The tree count is signed, so four 0xff bytes would read as -1. With 0x7f as the top byte it
    // becomes 2147483647 and reaches the check against the remaining bytes.
    if (offset == 24) bad[offset + 3] = 0x7f;  // a huge positive tree count
    resign(bad);
    std::string message = error_of(bad);
    EXPECT_NE(message.find("exceeds the bytes left"), std::string::npos)
        << "offset " << offset << ": " << message;
  }
}

}  // namespace
