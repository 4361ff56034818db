// Prediction of the K levels of new rows with a trained model.
#pragma once

#include <cstddef>
#include <cstdint>

#include "boost/Tree.h"
#include "boost/finish_rows.h"
#include "data/encode_columns.h"

// Writes the predictions of the n rows of the column-major matrix `x` into
// `out` (n x K, column k at k * n): each entry is its base value, then one
// single-precision leaf contribution per tree in tree order, summed in
// double. `leaf_of` is scratch of n entries. Rows are shared out over up to
// `n_threads` threads; each entry's sum is the same.
void predict_rows(const Trained_Model& model, const double* x, int32_t n, double* out,
                  int32_t* leaf_of, int32_t n_threads = 1);

// The trees are walked in parts of about this many bytes of flattened nodes
// (boost/flat_model.h), so that a long model of deep trees needs no copy of
// its own size.
constexpr std::size_t kPredictPartBytes = std::size_t{32} << 20;

// The same for rows begin .. end - 1 of `x` only (`out` and `leaf_of` are
// still indexed by row, as for all n rows). Every row's values do not
// depend on how the rows are split into ranges, nor on `part_bytes`. With a
// `finish`, each block of rows is finished by it on the thread that walked
// it, so ordering and rescaling share the walk's threads.
void predict_row_range(const Trained_Model& model, const double* x, int32_t n, int32_t begin,
                       int32_t end, double* out, int32_t* leaf_of, int32_t n_threads = 1,
                       const Row_Finish* finish = nullptr,
                       std::size_t part_bytes = kPredictPartBytes);

// The same for a feature table read in place (the model's features as its
// first columns): row r of `out` (n x K) and `leaf_of` (n entries) is row
// first + r of the table, and rows begin .. end - 1 of them are predicted.
// The walk encodes a few hundred rows at a time on the thread that walks
// them, as encode_columns would, so no matrix of the whole table is made;
// every value equals that of predict_row_range on the encoded matrix.
void predict_table_rows(const Trained_Model& model, const Column_Table& table, int64_t first,
                        int32_t n, int32_t begin, int32_t end, double* out, int32_t* leaf_of,
                        int32_t n_threads = 1, const Row_Finish* finish = nullptr,
                        std::size_t part_bytes = kPredictPartBytes);

// The same for the rows rows[0 .. n - 1] of the table (0-based): row r of
// `out` is table row rows[r].
void predict_listed_rows(const Trained_Model& model, const Column_Table& table,
                         const int32_t* rows, int32_t n, int32_t begin, int32_t end, double* out,
                         int32_t* leaf_of, int32_t n_threads = 1,
                         const Row_Finish* finish = nullptr,
                         std::size_t part_bytes = kPredictPartBytes);

// Rows to predict between two checks for an interrupt: a whole number of
// row blocks, enough to keep `n_threads` busy, and little enough work that
// the check comes often.
int32_t prediction_chunk_rows(const Trained_Model& model, int32_t n_threads);
