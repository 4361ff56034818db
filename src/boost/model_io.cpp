/*
 * Turns a trained model into a flat byte image and back. Saving first walks the model to get its
 * exact size and reject inconsistent input, then streams the fields through an unchecked cursor
 * and closes with a checksum over all earlier bytes. Loading runs the other way through a
 * bounds-checked cursor: tag, length, version and checksum first, then each field, with every node
 * tested against its tree as it arrives. The size computation, the writing code and the reading
 * code share one field order and must change together.
 */
#include "boost/model_io.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "boost/node_covers.h"
#include "boost/split_rule.h"
#include "data/float_bits.h"
#include "data/fnv1a.h"

namespace {

const uint8_t kMagic[8] = {'V', 'L', 'T', 'R', 'S', 'K', 'M', 'D'};

// Header: magic, version, n_targets, n_features, learning_rate, n_trees,
// number of base values. Trailer: checksum.
constexpr size_t kHeaderBytes = 8 + 4 + 4 + 4 + 4 + 4 + 4;
constexpr size_t kChecksumBytes = 8;
// Node fields of fixed width: left, right, feature, threshold, is_categorical,
// n_categories, word count, na_left, leaf_weight, value count.
constexpr size_t kNodeFixedBytes = 4 + 4 + 4 + 4 + 1 + 4 + 4 + 1 + 4 + 4;
// A tree is its node count and at least one node (and, from version 2, a
// count of covers).
constexpr size_t kTreeMinBytes = 4 + kNodeFixedBytes;
// Left out of kTreeMinBytes because version 1 images lack it; the minimum is thus a valid lower
// bound for both versions.
constexpr size_t kCoverCountBytes = 4;

uint64_t checksum(const uint8_t* bytes, size_t size) { return fnv1a_64(bytes, size); }

// Cursor over a buffer the caller has already sized with model_byte_size. It has no end pointer,
// so a field missing from that size would be written past the buffer.
class Writer {
 public:
  explicit Writer(uint8_t* out) : p_(out) {}
  void u8(uint8_t v) { *p_++ = v; }
  // Shifting instead of copying memory fixes the byte order whatever the host: 0x01020304 goes out
  // as 04 03 02 01.
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) *p_++ = static_cast<uint8_t>(v >> (8 * i));
  }
  void u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) *p_++ = static_cast<uint8_t>(v >> (8 * i));
  }
  void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
  void f32(float v) { u32(float_bits(v)); }
  void f64(double v) {
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    u64(u);
  }
  void bytes(const uint8_t* b, size_t n) {
    std::memcpy(p_, b, n);
    p_ += n;
  }

 private:
  uint8_t* p_;
};

[[noreturn]] void corrupt(const std::string& what) {
  throw std::runtime_error("the saved model is corrupt or truncated: " + what);
}

// Cursor over [begin, end). Each read passes through need() before touching memory, so running out
// of bytes ends in an exception and the cursor never moves past end_.
class Reader {
 public:
  Reader(const uint8_t* begin, const uint8_t* end) : p_(begin), end_(end) {}
  size_t remaining() const { return static_cast<size_t>(end_ - p_); }
  uint8_t u8() {
    need(1);
    return *p_++;
  }
  uint32_t u32() {
    need(4);
    uint32_t v = 0;
    // The cast comes before the shift because a bare byte would be promoted to signed int, and
    // shifting a high byte by 24 could reach the sign bit.
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p_[i]) << (8 * i);
    p_ += 4;
    return v;
  }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  float f32() { return bits_float(u32()); }
  double f64() {
    uint64_t v = u32();
    v |= static_cast<uint64_t>(u32()) << 32;
    double x;
    std::memcpy(&x, &v, sizeof x);
    return x;
  }
  bool flag(const char* what) {
    uint8_t v = u8();
    if (v > 1) corrupt(std::string(what) + " is neither 0 nor 1");
    return v == 1;
  }
  // A count of items of at least `item_bytes` each, bounded by the bytes left,
  // so that a corrupt count can never ask for a huge allocation.
  uint32_t count(size_t item_bytes, const char* what) {
    uint32_t n = u32();
    // Dividing the bytes left avoids the overflow that multiplying n could cause. With 100 bytes
    // left and 8-byte items, 12 passes and 13 is refused.
    if (n > remaining() / item_bytes) corrupt(std::string(what) + " exceeds the bytes left");
    return n;
  }

 private:
  void need(size_t n) {
    if (remaining() < n) corrupt("the bytes end early");
  }
  const uint8_t* p_;
  const uint8_t* end_;
};

void check_node(const TreeNode& node, int32_t index, int32_t n_nodes, int32_t n_features,
                int32_t n_targets, int32_t tree) {
  // Ends in corrupt(), which never returns, so each later check can rely on the earlier ones
  // having passed.
  auto fail = [&](const char* what) {
    corrupt("node " + std::to_string(index) + " of tree " + std::to_string(tree) + " " + what);
  };
  const bool no_children = node.left == -1 && node.right == -1;
  // Children come after their parent, so every walk from the root ends.
  auto child_ok = [&](int32_t c) { return c > index && c < n_nodes; };
  // A node has either no children or two: a lone -1 fails child_ok, as it is never above the
  // index. For node 3 of 7, both children must lie in 4 to 6.
  if (!no_children && !(child_ok(node.left) && child_ok(node.right))) {
    fail("has child indices out of order or out of range");
  }
  if (node.feature < -1 || node.feature >= n_features) fail("splits on a column that does not exist");
  if (node.is_categorical) {
    // Tested before category_words is called, so that the word count is never derived from a
    // negative number.
    if (node.n_categories < 0) fail("has a negative number of categories");
    if (node.category_bits.size() != category_words(node.n_categories)) {
      fail("has a category set of the wrong length");
    }
  } else if (!node.category_bits.empty()) {
    fail("is numeric but carries a category set");
  }
  // Applies to inner nodes as well as leaves; an empty list is accepted for either.
  if (!node.leaf_values.empty() && static_cast<int32_t>(node.leaf_values.size()) != n_targets) {
    fail("has a number of leaf values other than 0 or the number of levels");
  }
}

// Mirrors write_node field by field. Only the encoding is checked here, meaning flags and lengths;
// rules that need the tree's size or the model's dimensions are left to check_node.
TreeNode read_node(Reader& in) {
  TreeNode node;
  node.left = in.i32();
  node.right = in.i32();
  node.feature = in.i32();
  node.threshold = in.f32();
  node.is_categorical = in.flag("a categorical flag");
  node.n_categories = in.i32();
  uint32_t n_words = in.count(8, "a category set length");
  node.category_bits.resize(n_words);
  for (uint64_t& w : node.category_bits) {
    // Two separate statements pin the order of the reads, low half first. Within one expression
    // the compiler could evaluate the two calls in either order.
    uint64_t lo = in.u32();
    uint64_t hi = in.u32();
    w = lo | (hi << 32);
  }
  node.na_left = in.flag("a missing-value direction");
  node.leaf_weight = in.f32();
  uint32_t n_values = in.count(4, "a leaf value count");
  node.leaf_values.resize(n_values);
  for (float& v : node.leaf_values) v = in.f32();
  return node;
}

void write_node(Writer& out, const TreeNode& node) {
  out.i32(node.left);
  out.i32(node.right);
  out.i32(node.feature);
  out.f32(node.threshold);
  out.u8(node.is_categorical ? 1 : 0);
  out.i32(node.n_categories);
  out.u32(static_cast<uint32_t>(node.category_bits.size()));
  for (uint64_t w : node.category_bits) out.u64(w);
  out.u8(node.na_left ? 1 : 0);
  out.f32(node.leaf_weight);
  out.u32(static_cast<uint32_t>(node.leaf_values.size()));
  for (float v : node.leaf_values) out.f32(v);
}

// Must agree with write_node to the byte. Two category words and three leaf values give 34 + 16 +
// 12 = 62.
size_t node_bytes(const TreeNode& node) {
  return kNodeFixedBytes + 8 * node.category_bits.size() + 4 * node.leaf_values.size();
}

bool finite(float x) { return std::isfinite(x); }

// Lengths are stored in 32 bits, and the casts in the writing code would silently drop the higher
// bits of a larger one.
void check_fits_u32(size_t n, const char* what) {
  if (n > 0xffffffffu) throw std::runtime_error(std::string("model too large to save: ") + what);
}

}  // namespace

// Stops at the first hit, looking at the learning rate, then the starting values, then the trees
// in order. Thresholds and covers are not examined. The message numbers starting values from 1,
// but nodes and trees from 0. Every tree it visits must be non-null.
std::string first_non_finite(const Trained_Model& model) {
  if (!finite(model.learning_rate)) return "the learning rate is not a finite number";
  for (size_t k = 0; k < model.base_values.size(); ++k) {
    if (!finite(model.base_values[k])) {
      return "starting value " + std::to_string(k + 1) + " is not a finite number";
    }
  }
  // A negative n_trees is raised to 0 before the cast, which would otherwise make it huge. With
  // n_trees 5 and 3 trees held, 3 are scanned; trees beyond n_trees are ignored.
  const size_t n_trees = std::min(model.trees.size(), static_cast<size_t>(std::max(model.n_trees, 0)));
  for (size_t t = 0; t < n_trees; ++t) {
    const std::vector<TreeNode>& nodes = model.trees[t]->nodes;
    for (size_t i = 0; i < nodes.size(); ++i) {
      bool ok = finite(nodes[i].leaf_weight);
      for (float v : nodes[i].leaf_values) ok = ok && finite(v);
      if (!ok) {
        return "node " + std::to_string(i) + " of tree " + std::to_string(t) +
               " has a leaf weight or value that is not a finite number";
      }
    }
  }
  return "";
}

// One tree with covers is enough to put the whole image in the newer format. Null trees are
// skipped because model_byte_size calls this before it has tested for them.
uint32_t model_format_version(const Trained_Model& model) {
  const size_t n_trees = std::min(model.trees.size(), static_cast<size_t>(std::max(model.n_trees, 0)));
  for (size_t t = 0; t < n_trees; ++t) {
    if (model.trees[t] != nullptr && !model.trees[t]->cover.empty()) return kModelFormatVersion;
  }
  return kFirstModelFormatVersion;
}

// Also serves as the validation step for saving: write_model dereferences trees and narrows
// lengths without checks of its own until its last step, so this has to succeed first.
size_t model_byte_size(const Trained_Model& model) {
  if (model.n_trees < 0 || static_cast<size_t>(model.n_trees) > model.trees.size()) {
    throw std::runtime_error("cannot save the model: its tree count does not match its trees");
  }
  check_fits_u32(model.base_values.size(), "base values");
  size_t size = kHeaderBytes + 4 * model.base_values.size() + kChecksumBytes;
  const bool covers = model_format_version(model) >= 2;
  for (int32_t t = 0; t < model.n_trees; ++t) {
    const Tree* tree = model.trees[t].get();
    if (tree == nullptr) throw std::runtime_error("cannot save the model: a tree is missing");
    check_fits_u32(tree->nodes.size(), "nodes");
    if (!tree->cover.empty() && tree->cover.size() != tree->nodes.size()) {
      throw std::runtime_error("cannot save the model: a tree's covers do not match its nodes");
    }
    size += 4;
    // In version 2 a tree without covers still stores a count of 0. One starting value and one
    // single-node tree with one leaf value take 44 + 42 = 86 bytes, or 98 with its cover.
    if (covers) size += kCoverCountBytes + 8 * tree->cover.size();
    for (const TreeNode& node : tree->nodes) {
      check_fits_u32(node.category_bits.size(), "category set");
      check_fits_u32(node.leaf_values.size(), "leaf values");
      size += node_bytes(node);
    }
  }
  return size;
}

void write_model(const Trained_Model& model, uint8_t* out) {
  Writer w(out);
  const uint32_t version = model_format_version(model);
  w.bytes(kMagic, sizeof kMagic);
  w.u32(version);
  w.i32(model.n_targets);
  w.i32(model.n_features);
  w.f32(model.learning_rate);
  w.i32(model.n_trees);
  w.u32(static_cast<uint32_t>(model.base_values.size()));
  for (float v : model.base_values) w.f32(v);
  for (int32_t t = 0; t < model.n_trees; ++t) {
    const Tree& tree = *model.trees[t];
    w.u32(static_cast<uint32_t>(tree.nodes.size()));
    for (const TreeNode& node : tree.nodes) write_node(w, node);
    if (version >= 2) {
      w.u32(static_cast<uint32_t>(tree.cover.size()));
      for (double c : tree.cover) w.f64(c);
    }
  }
  // The body length is recomputed, not taken from the cursor, so the checksum covers the right
  // bytes only while model_byte_size and the writes above agree exactly.
  size_t body = model_byte_size(model) - kChecksumBytes;
  w.u64(checksum(out, body));
}

std::vector<uint8_t> serialize_model(const Trained_Model& model) {
  std::vector<uint8_t> bytes(model_byte_size(model));
  write_model(model, bytes.data());
  return bytes;
}

// Checks run from cheap to costly, and each makes the next possible. Trees are built only after
// the checksum matches, and any failure throws before a partly built model can be returned.
Trained_Model deserialize_model(const uint8_t* bytes, size_t size) {
  if (size < sizeof kMagic || std::memcmp(bytes, kMagic, sizeof kMagic) != 0) {
    throw std::runtime_error("the bytes are not a saved veltrask model");
  }
  // At least 40 bytes from here on, so the version can be read and the subtraction of the trailer
  // below cannot wrap around.
  if (size < kHeaderBytes + kChecksumBytes) corrupt("the bytes end early");
  Reader header(bytes + sizeof kMagic, bytes + size);
  uint32_t version = header.u32();
  // Comes before the checksum test, so an image in an unsupported format is reported by its
  // version.
  if (version < kFirstModelFormatVersion || version > kModelFormatVersion) {
    throw std::runtime_error("the saved model has format version " + std::to_string(version) +
                             "; this build of veltrask reads versions " +
                             std::to_string(kFirstModelFormatVersion) + " to " +
                             std::to_string(kModelFormatVersion));
  }
  const size_t body = size - kChecksumBytes;
  Reader trailer(bytes + body, bytes + size);
  uint64_t stored = trailer.u32();
  stored |= static_cast<uint64_t>(trailer.u32()) << 32;
  if (stored != checksum(bytes, body)) corrupt("the checksum does not match");

  // The checksum only catches accidents; the structure is still checked in
  // full, since every index below steers native memory access.
  Reader in(bytes + sizeof kMagic + 4, bytes + body);
  Trained_Model model;
  model.n_targets = in.i32();
  model.n_features = in.i32();
  model.learning_rate = in.f32();
  model.n_trees = in.i32();
  // These sign checks precede the casts to unsigned types below, where a negative value would turn
  // into a large positive one.
  if (model.n_targets < 1) corrupt("the number of levels is below 1");
  if (model.n_features < 0) corrupt("the number of features is negative");
  if (model.n_trees < 0) corrupt("the number of trees is negative");
  uint32_t n_base = in.count(4, "the number of base values");
  if (n_base != static_cast<uint32_t>(model.n_targets)) {
    corrupt("the number of base values differs from the number of levels");
  }
  model.base_values.resize(n_base);
  for (float& v : model.base_values) v = in.f32();

  // Bounds the reserve below by the input's length: 100 bytes left allow at most 2 trees of 38
  // bytes or more. A count that passes but is still too high fails later, when the reads run out.
  if (static_cast<size_t>(model.n_trees) > in.remaining() / kTreeMinBytes) {
    corrupt("the number of trees exceeds the bytes left");
  }
  model.trees.reserve(model.n_trees);
  for (int32_t t = 0; t < model.n_trees; ++t) {
    uint32_t n_nodes = in.count(kNodeFixedBytes, "a node count");
    if (n_nodes == 0) corrupt("tree " + std::to_string(t) + " has no nodes");
    // Node indices are int32_t, so the casts below need the count to fit.
    if (n_nodes > 0x7fffffffu) corrupt("tree " + std::to_string(t) + " has too many nodes");
    auto tree = std::make_shared<Tree>();
    tree->nodes.reserve(n_nodes);
    for (uint32_t i = 0; i < n_nodes; ++i) {
      // Each node is checked as soon as it is read. Its children are not read yet, so their
      // indices are compared with the announced node count.
      tree->nodes.push_back(read_node(in));
      check_node(tree->nodes.back(), static_cast<int32_t>(i), static_cast<int32_t>(n_nodes),
                 model.n_features, model.n_targets, t);
    }
    if (version >= 2) {
      const uint32_t n_cover = in.count(8, "a cover count");
      if (n_cover != 0 && n_cover != n_nodes) {
        corrupt("tree " + std::to_string(t) + " has a number of covers other than 0 or its nodes");
      }
      tree->cover.resize(n_cover);
      for (double& c : tree->cover) c = in.f64();
      // Looks up covers by child index, so it must follow the loop in which check_node has vetted
      // all of them. The sums are compared exactly, which works because doubles are stored bit for
      // bit.
      if (n_cover != 0 && !covers_consistent(*tree, tree->cover)) {
        corrupt("the covers of tree " + std::to_string(t) +
                " are not the sums of their children's, or not finite numbers of 0 or more");
      }
    }
    model.trees.push_back(std::move(tree));
  }
  // The reader ends where the checksum starts, so leftover bytes mean that the stored counts do
  // not describe the whole body.
  if (in.remaining() != 0) corrupt("there are bytes after the last tree");
  // Routing never reads these, but a NaN or an infinity would reach every
  // prediction.
  const std::string bad_value = first_non_finite(model);
  if (!bad_value.empty()) corrupt(bad_value);
  return model;
}
