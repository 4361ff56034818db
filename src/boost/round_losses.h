// The loss of every round of a trained model on some rows, by group of rows:
// what a validation set's loss curve would have been for each group alone,
// so that a number of trees can be chosen on one group and the others scored
// at it.
#pragma once

#include <cstdint>

#include "boost/Tree.h"
#include "data/RMatrix.h"

struct Round_Rows {
  const double* x;        // n x p column-major, the model's features first; or nullptr
  const RMatrix* view;    // without `x`: the rows' values as a data matrix reads them
  int32_t n;
  const double* y;        // n responses, on the model's scale
  const double* weights;  // n case weights, or nullptr for 1 each
  const int32_t* group;   // n group ids in 0 .. n_groups - 1
  int32_t n_groups;
  const double* levels;   // the model's K levels
};

// Fills `out` (T x n_groups, column-major; T = model.n_trees) with, for the
// first r trees (row r - 1) and each group, the weighted sum over the
// group's rows of sum_k rho_k(y - pred_k), rho_k the pinball loss of level
// k, pred the raw prediction as the walk sums it (the base value, then each
// tree's contribution in double; not put in order). Sums, not means, so that
// the rows of several processes add up. Rows go in blocks of fixed size,
// their sums added in row order within a block and in block order across
// blocks, so the result does not depend on `n_threads`.
void round_losses(const Trained_Model& model, const Round_Rows& rows, double* out,
                  int32_t n_threads = 1);
