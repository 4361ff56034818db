#include "boost/predict_rows.h"

#include <cstddef>
#include <vector>

#include "boost/flat_model.h"
#include "data/encode_columns.h"
#include "data/parallel.h"

namespace {

// Rows are predicted in blocks small enough for a block's leaves and outputs
// to stay in cache while every tree is applied; threads take whole blocks.
constexpr int64_t kRowBlock = 1024;
// A tiny prediction stays on the calling thread.
constexpr int64_t kRowsPerThread = 2 * kRowBlock;

// A block of rows as the walk reads them: the value of the block's row i in
// column f at x[f * stride + i].
struct Row_Block {
  const double* x;
  int32_t stride;
};

// Adds the contributions of the flattened trees, in tree order, to rows
// begin .. end - 1 of `out` (n rows), whose features `block` holds. A
// block's sums are kept row by row in `sums` (a row's K values side by side)
// while the trees are applied.
void add_trees(const Flat_Model& flat, Row_Block block, int32_t n, int32_t begin, int32_t end,
               double* out, int32_t* at, std::vector<double>& sums) {
  const int32_t K = flat.n_targets;
  const std::size_t stride = static_cast<std::size_t>(n);
  const std::size_t rows = static_cast<std::size_t>(end - begin);
  sums.resize(rows * static_cast<std::size_t>(K));
  for (int32_t k = 0; k < K; ++k) {
    const double* column = out + k * stride + begin;
    for (std::size_t j = 0; j < rows; ++j) sums[j * K + k] = column[j];
  }
  const float* c = flat.contribution.data();
  const auto row_of = [](int32_t i) { return i; };
  for (const Flat_Tree& tree : flat.trees) {
    if (tree.has_categorical) {
      walk_rows_of<true>(flat, tree, block.x, block.stride, end - begin, row_of, at + begin);
    } else {
      walk_rows_of<false>(flat, tree, block.x, block.stride, end - begin, row_of, at + begin);
    }
    for (std::size_t j = 0; j < rows; ++j) {
      const float* from = c + static_cast<std::size_t>(at[begin + j]) * K;
      double* to = sums.data() + j * K;
      for (int32_t k = 0; k < K; ++k) to[k] += static_cast<double>(from[k]);
    }
  }
  for (int32_t k = 0; k < K; ++k) {
    double* column = out + k * stride + begin;
    for (std::size_t j = 0; j < rows; ++j) column[j] = sums[j * K + k];
  }
}

void start_rows(const Trained_Model& model, int32_t n, int32_t begin, int32_t end, double* out) {
  const std::size_t stride = static_cast<std::size_t>(n);
  for (int32_t k = 0; k < model.n_targets; ++k) {
    double* column = out + k * stride;
    for (int32_t j = begin; j < end; ++j) column[j] = static_cast<double>(model.base_values[k]);
  }
}

// Rows begin .. end - 1 of `out` (n rows); read_block(w, count, scratch)
// gives the features of rows w .. w + count - 1 as a Row_Block.
template <typename Read_Block>
void predict_range(const Trained_Model& model, int32_t n, int32_t begin, int32_t end, double* out,
                   int32_t* leaf_of, int32_t n_threads, const Row_Finish* finish,
                   std::size_t part_bytes, const Read_Block& read_block) {
  if (end <= begin) return;
  const int32_t teams = threads_for(end - begin, kRowsPerThread, n_threads);
  const int32_t K = model.n_targets;
  int32_t first = 0;
  do {
    const Flat_Model flat = flatten_model(model, first, part_bytes);
    const int32_t next = first + static_cast<int32_t>(flat.trees.size());
    const bool starts = first == 0;
    const bool ends = next >= model.n_trees;
    parallel_blocks(end - begin, kRowBlock, teams, [&](int64_t from, int64_t to) {
      const int32_t b = begin + static_cast<int32_t>(from);
      const int32_t e = begin + static_cast<int32_t>(to);
      if (starts) start_rows(model, n, b, e, out);
      std::vector<double> sums;
      std::vector<double> scratch;
      for (int32_t w = b; w < e; w += kWalkRows) {
        const int32_t stop = e - w > kWalkRows ? w + kWalkRows : e;
        add_trees(flat, read_block(w, stop - w, scratch), n, w, stop, out, leaf_of, sums);
      }
      if (ends && finish != nullptr) {
        std::vector<double> means(static_cast<std::size_t>(K));
        std::vector<int32_t> counts(static_cast<std::size_t>(K));
        finish_rows(*finish, out, n, K, b, e, means.data(), counts.data());
      }
    });
    first = next;
  } while (first < model.n_trees);
}

}  // namespace

void predict_row_range(const Trained_Model& model, const double* x, int32_t n, int32_t begin,
                       int32_t end, double* out, int32_t* leaf_of, int32_t n_threads,
                       const Row_Finish* finish, std::size_t part_bytes) {
  predict_range(model, n, begin, end, out, leaf_of, n_threads, finish, part_bytes,
                [x, n](int32_t w, int32_t, std::vector<double>&) { return Row_Block{x + w, n}; });
}

void predict_table_rows(const Trained_Model& model, const Column_Table& table, int64_t first,
                        int32_t n, int32_t begin, int32_t end, double* out, int32_t* leaf_of,
                        int32_t n_threads, const Row_Finish* finish, std::size_t part_bytes) {
  const std::size_t p = table.columns.size();
  predict_range(model, n, begin, end, out, leaf_of, n_threads, finish, part_bytes,
                [&table, first, p](int32_t w, int32_t count, std::vector<double>& scratch) {
                  scratch.resize(p * static_cast<std::size_t>(count));
                  encode_rows(table, first + w, count, scratch.data());
                  return Row_Block{scratch.data(), count};
                });
}

void predict_listed_rows(const Trained_Model& model, const Column_Table& table,
                         const int32_t* rows, int32_t n, int32_t begin, int32_t end, double* out,
                         int32_t* leaf_of, int32_t n_threads, const Row_Finish* finish,
                         std::size_t part_bytes) {
  const std::size_t p = table.columns.size();
  predict_range(model, n, begin, end, out, leaf_of, n_threads, finish, part_bytes,
                [&table, rows, p](int32_t w, int32_t count, std::vector<double>& scratch) {
                  scratch.resize(p * static_cast<std::size_t>(count));
                  encode_listed_rows(table, rows + w, count, scratch.data());
                  return Row_Block{scratch.data(), count};
                });
}

void predict_rows(const Trained_Model& model, const double* x, int32_t n, double* out,
                  int32_t* leaf_of, int32_t n_threads) {
  predict_row_range(model, x, n, 0, n, out, leaf_of, n_threads);
}

int32_t prediction_chunk_rows(const Trained_Model& model, int32_t n_threads) {
  // About this many node visits and additions per chunk: some tens of
  // milliseconds, so an interrupt is answered at once.
  constexpr int64_t kChunkWork = int64_t{1} << 25;
  const int64_t per_row = static_cast<int64_t>(model.n_trees) * (8 + model.n_targets) + 1;
  int64_t rows = kChunkWork / per_row;
  const int64_t least = kRowsPerThread * (n_threads > 1 ? n_threads : 1);
  if (rows < least) rows = least;
  rows = (rows + kRowBlock - 1) / kRowBlock * kRowBlock;
  return rows > 0x40000000 ? 0x40000000 : static_cast<int32_t>(rows);
}
