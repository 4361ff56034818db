// The .Call routines of the package, registered by R_init_veltrask.
#pragma once

#define R_NO_REMAP
#include <Rinternals.h>

extern "C" {
SEXP C_data_matrix(SEXP X, SEXP categorical, SEXP n_levels);
SEXP C_pgb_params(SEXP n_targets, SEXP n_rounds, SEXP patience, SEXP max_depth,
                  SEXP min_node_size, SEXP learning_rate, SEXP sample_fraction, SEXP max_bins);
SEXP C_pgb_fit(SEXP train_ptr, SEXP valid_ptr, SEXP y_train, SEXP y_valid, SEXP params_ptr);
SEXP C_pgb_best_iter(SEXP data_ptr, SEXP y, SEXP folds, SEXP params_ptr, SEXP mode, SEXP h_min,
                     SEXP h_max);
SEXP C_pgb_predict(SEXP model_ptr, SEXP X);
SEXP predict_cde_pgb_cpp(SEXP pred, SEXP grid, SEXP y, SEXP h);

// Saved models and inspection (registered after the six above).
SEXP C_model_serialize(SEXP model_ptr);
SEXP C_model_deserialize(SEXP bytes);
SEXP C_model_info(SEXP model_ptr);
SEXP C_model_trees(SEXP model_ptr);
SEXP C_pgb_params_leaf_budget(SEXP params_ptr, SEXP leaf_budget);
SEXP C_pgb_params_levels(SEXP params_ptr, SEXP levels);
SEXP C_pgb_params_category_smoothing(SEXP params_ptr, SEXP smoothing);

// Fits and searches that report every round (registered after the above).
SEXP C_pgb_fit_progress(SEXP train_ptr, SEXP valid_ptr, SEXP y_train, SEXP y_valid,
                        SEXP params_ptr, SEXP progress);
SEXP C_pgb_cv_rounds(SEXP data_ptr, SEXP y, SEXP folds, SEXP params_ptr, SEXP mode, SEXP h_min,
                     SEXP h_max, SEXP progress);

// Views of the predicted distribution (registered after the above).
SEXP C_distribution(SEXP pred, SEXP grid, SEXP tails, SEXP values, SEXP per_row, SEXP view);
SEXP C_discrete_distribution(SEXP pred, SEXP grid, SEXP tails, SEXP values, SEXP per_row, SEXP view,
                             SEXP support);

// Checks of fits made and restored by R (registered after the above).
SEXP C_model_values(SEXP model_ptr);
SEXP C_bytes_digest(SEXP bytes);

// Case weights on a copy of a data matrix (registered after the above).
SEXP C_data_weights(SEXP data_ptr, SEXP weights);

// Early stopping by relative gain, and a model's first trees (registered
// after the above).
SEXP C_pgb_params_tolerance(SEXP params_ptr, SEXP tolerance);
SEXP C_model_head(SEXP model_ptr, SEXP n_trees);

// Prediction of ordered quantiles on the response's scale, and the feature
// matrix filled on threads (registered after the above).
SEXP C_pgb_predict_quantiles(SEXP model_ptr, SEXP X, SEXP monotone, SEXP transform);
SEXP C_encode_columns(SEXP columns, SEXP index, SEXP offsets, SEXP lookups, SEXP nrow);
SEXP C_take_rows(SEXP X, SEXP rows);

// The search with the rows' out-of-fold predictions (registered after the above).
SEXP C_pgb_cv_out_of_fold(SEXP data_ptr, SEXP y, SEXP folds, SEXP params_ptr, SEXP mode,
                          SEXP h_min, SEXP h_max, SEXP progress);
SEXP C_pgb_predict_table(SEXP model_ptr, SEXP columns, SEXP index, SEXP offsets, SEXP lookups,
                         SEXP nrow, SEXP rows, SEXP monotone, SEXP transform);

// Monotone constraints and feature sampling per tree (registered after the
// above).
SEXP C_pgb_params_monotone(SEXP params_ptr, SEXP directions);
SEXP C_pgb_params_feature_fraction(SEXP params_ptr, SEXP fraction);
SEXP C_pgb_params_keep_rounds(SEXP params_ptr);
SEXP C_pgb_params_exact_sums(SEXP params_ptr);
SEXP C_model_round_losses(SEXP model_ptr, SEXP X, SEXP y, SEXP weights, SEXP groups,
                          SEXP n_groups, SEXP levels);

// Feature contributions of predictions (registered after the above).
SEXP C_pgb_contributions(SEXP model_ptr, SEXP X);

// Fits over several processes (MPI), and the collective steps of their R
// side (registered after the above).
SEXP C_mpi_info();
SEXP C_mpi_start();
SEXP C_mpi_stop();
SEXP C_mpi_channel(SEXP timeout);
SEXP C_mpi_timeout(SEXP channel, SEXP timeout);
SEXP C_mpi_allgather(SEXP channel, SEXP bytes);
SEXP C_mpi_reduce(SEXP channel, SEXP x, SEXP op);
SEXP C_mpi_order_stats(SEXP channel, SEXP x, SEXP ranks);
SEXP C_mpi_abort(SEXP channel, SEXP message);
SEXP C_mpi_fit(SEXP channel, SEXP train_ptr, SEXP valid_ptr, SEXP y_train, SEXP y_valid,
               SEXP params_ptr, SEXP layout, SEXP bins, SEXP progress);

// Data read in place and its row subsets, binned datasets, and fits,
// searches and predictions on them (registered after the above).
SEXP C_table_data(SEXP columns, SEXP index, SEXP offsets, SEXP lookups, SEXP nrow,
                  SEXP categorical, SEXP n_levels);
SEXP C_data_rows(SEXP data_ptr, SEXP rows);
SEXP C_dataset_column(SEXP columns, SEXP index, SEXP offsets, SEXP lookups, SEXP nrow, SEXP j,
                      SEXP n_levels);
SEXP C_pgb_fit_scaled(SEXP train_ptr, SEXP valid_ptr, SEXP y_train, SEXP y_valid,
                      SEXP transform, SEXP params_ptr, SEXP progress);
SEXP C_pgb_cv_scaled(SEXP data_ptr, SEXP y, SEXP transform, SEXP folds, SEXP params_ptr,
                     SEXP mode, SEXP h_min, SEXP h_max, SEXP progress);
SEXP C_pgb_predict_rows(SEXP model_ptr, SEXP data_ptr, SEXP monotone, SEXP transform);
SEXP C_finite_ranges(SEXP x);
SEXP C_memory_limits();
}
