// Routing training rows by their bin codes instead of their values. A tree's
// numeric threshold lies between two bins that held rows of its node, so for
// the rows of the binning every bin lies wholly on one side of it, except at
// most one bin whose value range straddles it: the threshold is the midpoint
// of the two bins' nearest values, and where the node held no row of the bins
// between them it may fall inside one of those. Only the rows of that bin
// (and, where the feature holds a NaN that is not NA and missing rows go
// left, the rows of the missing code) need their value. Categorical splits
// read the level code, which the code is. So every training row reaches the
// leaf route_row gives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "boost/flat_model.h"
#include "boost/split_rule.h"
#include "data/RMatrix.h"
#include "data/TrainHist.h"
#include "data/matrix_values.h"
#include "data/r_runtime.h"

struct Code_Node {
  int32_t feature = 0;       // a leaf reads column 0 and stays where it is
  int32_t next[2] = {0, 0};  // [0] right, [1] left
  // Numeric: codes 1 .. left_codes go left, larger ones right, except
  // value_code (or -1), whose rows go by their value.
  int32_t left_codes = 0;
  int32_t value_code = -1;
  bool missing_by_value = false;  // numeric: rows of code 0 go by their value
  float threshold = 0.0f;          // numeric: the split's threshold, for those rows
  bool na_left = true;
  bool is_categorical = false;
  int32_t first_word = 0;    // categorical: as in Flat_Node
  int32_t n_categories = 0;
};

// The code rules of a tree, for rows binned by `hist`. With one-byte codes
// each node also has a table of where every code goes (0 right, 1 left, 2
// by value: kByValue), so a step is one look-up.
struct Code_Tree {
  std::vector<Code_Node> nodes;
  const uint64_t* words = nullptr;  // the flat model's category words
  int32_t depth = 0;
  std::vector<uint8_t> directions;  // node j's code c at j * 256 + c; empty unless one byte
};

constexpr uint8_t kByValue = 2;

// The tree of `flat`, which holds one tree flattened with its root at 0.
Code_Tree code_tree(const Flat_Model& flat, const TrainHist& hist);

// Which way row r of `train` goes at `node`, whose feature code is `code`.
inline bool code_goes_left_at(const Code_Node& node, const uint64_t* words, uint32_t code,
                              const RMatrix& train, int32_t r) {
  if (node.is_categorical) {
    return code_goes_left(words + node.first_word, node.n_categories, node.na_left,
                          static_cast<int32_t>(code));
  }
  if (code == 0) {
    if (!node.missing_by_value) return node.na_left;
  } else if (static_cast<int32_t>(code) != node.value_code) {
    return static_cast<int32_t>(code) <= node.left_codes;
  }
  const double x = matrix_value(train, node.feature, r);
  return is_na_value(x) ? node.na_left : value_goes_left(x, node.threshold);
}

// Sends rows row_of(0) .. row_of(count - 1) of `train` to their leaves:
// at[i] for row_of(i). All rows take one step before any takes the next,
// as walk_rows_of does; count is at most kWalkRows.
template <typename Code, typename RowOf>
void code_walk(const Code_Tree& tree, const Code* codes, std::size_t ncol, const RMatrix& train,
               int32_t count, const RowOf& row_of, int32_t* at) {
  const Code_Node* nodes = tree.nodes.data();
  for (int32_t i = 0; i < count; ++i) at[i] = 0;
  if (sizeof(Code) == 1 && !tree.directions.empty()) {
    const uint8_t* directions = tree.directions.data();
    // Where each row's codes start, formed once for all steps.
    const Code* row_codes[kWalkRows];
    for (int32_t i = 0; i < count; ++i) {
      row_codes[i] = codes + static_cast<std::size_t>(row_of(i)) * ncol;
    }
    for (int32_t step = 0; step < tree.depth; ++step) {
      for (int32_t i = 0; i < count; ++i) {
        const int32_t index = at[i];
        const Code_Node& node = nodes[index];
        const uint32_t code = row_codes[i][node.feature];
        uint8_t d = directions[(static_cast<std::size_t>(index) << 8) + code];
        if (d == kByValue) d = code_goes_left_at(node, tree.words, code, train, row_of(i)) ? 1 : 0;
        at[i] = node.next[d];
      }
    }
    return;
  }
  for (int32_t step = 0; step < tree.depth; ++step) {
    for (int32_t i = 0; i < count; ++i) {
      const int32_t index = at[i];
      const Code_Node& node = nodes[index];
      const int32_t r = row_of(i);
      const uint32_t code =
          codes[static_cast<std::size_t>(r) * ncol + static_cast<std::size_t>(node.feature)];
      const bool left = code_goes_left_at(node, tree.words, code, train, r);
      at[i] = node.next[left ? 1 : 0];
    }
  }
}

// The leaf of every row of `train` (binned by `hist`), into leaf_of[0 .. train.nrow - 1], on up to `n_threads` threads.
void route_by_codes(const Code_Tree& tree, const TrainHist& hist, const RMatrix& train,
                    std::vector<int32_t>& leaf_of, int32_t n_threads);

// The leaves of rows rows[0 .. count - 1] into reached[0 .. count - 1];
// count at most kWalkRows.
void route_listed_by_codes(const Code_Tree& tree, const TrainHist& hist, const RMatrix& train,
                           const int32_t* rows, int32_t count, int32_t* reached);
