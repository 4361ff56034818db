// Fits and cross-validation searches that report every round: the shared
// bodies of the plain routines, and what the reporting ones hand them.
#pragma once

#include <cstdint>

#include "bridge/progress.h"
#include "data/response_scale.h"

// Collects the score of every round of a search and keeps the progress line
// up to date.
struct Round_Observer {
  double* scores = nullptr;       // one per round, in memory R owns
  int32_t capacity = 0;
  Progress_Settings progress;
  Progress_Line* line = nullptr;  // set while the search runs
};

void observe_round(void* context, int32_t round, float score);

// The body of C_pgb_fit; with `progress`, a progress line is kept. With
// `scale`, each response is the element of its row of the data's table,
// moved to the model's scale.
SEXP fit_with_progress(SEXP train_ptr, SEXP valid_ptr, SEXP y_train, SEXP y_valid,
                       SEXP params_ptr, const Progress_Settings* progress,
                       const Response_Scale* scale = nullptr);

// The body of C_pgb_best_iter; with `observer`, every round is reported to it,
// and with `out_of_fold` (memory R owns, nrow x levels) the rows' out-of-fold
// predictions at the chosen round are written there.
SEXP best_iter_observed(SEXP data_ptr, SEXP y, SEXP folds, SEXP params_ptr, SEXP mode,
                        SEXP h_min, SEXP h_max, Round_Observer* observer,
                        const Response_Scale& scale = Response_Scale(),
                        double* out_of_fold = nullptr);

// A response transform c(centre, scale), or NULL for none (an R error on
// anything else).
Response_Scale response_scale(SEXP transform);
