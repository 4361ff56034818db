/*
 * Tells R which native routines the library offers to .Call and how many arguments each one takes.
 * The table pairs a name with an address and a count, and register_routines hands it to R, then
 * turns off lookup of names that are not in it. A new routine therefore needs a row here besides
 * its declaration and definition.
 */
#include <R_ext/Rdynload.h>

#include "bridge/registration.h"
#include "bridge/routines.h"
#include "bridge/threads.h"

namespace {

// Each row gives the name R looks up, the routine's address and its number of SEXP parameters. The
// cast to DL_FUNC drops the signature, so the compiler cannot notice a wrong count; R compares the
// count with the arguments of a .Call and raises an error when they differ. C_pgb_fit, for
// example, takes two data handles, two response vectors and the parameters, hence 5. Changing a
// routine's parameters means changing its count too. R finds the end of the table by the row with
// a null name, so that row has to stay last.
const R_CallMethodDef kCallRoutines[] = {
    {"C_data_matrix", reinterpret_cast<DL_FUNC>(&C_data_matrix), 3},
    {"C_pgb_params", reinterpret_cast<DL_FUNC>(&C_pgb_params), 8},
    {"C_pgb_fit", reinterpret_cast<DL_FUNC>(&C_pgb_fit), 5},
    {"C_pgb_best_iter", reinterpret_cast<DL_FUNC>(&C_pgb_best_iter), 7},
    {"C_pgb_predict", reinterpret_cast<DL_FUNC>(&C_pgb_predict), 2},
    {"predict_cde_pgb_cpp", reinterpret_cast<DL_FUNC>(&predict_cde_pgb_cpp), 4},
    {"C_model_serialize", reinterpret_cast<DL_FUNC>(&C_model_serialize), 1},
    {"C_model_deserialize", reinterpret_cast<DL_FUNC>(&C_model_deserialize), 1},
    {"C_model_info", reinterpret_cast<DL_FUNC>(&C_model_info), 1},
    {"C_model_trees", reinterpret_cast<DL_FUNC>(&C_model_trees), 1},
    {"C_pgb_params_leaf_budget", reinterpret_cast<DL_FUNC>(&C_pgb_params_leaf_budget), 2},
    {"C_pgb_params_category_smoothing",
     reinterpret_cast<DL_FUNC>(&C_pgb_params_category_smoothing), 2},
    {"C_pgb_fit_progress", reinterpret_cast<DL_FUNC>(&C_pgb_fit_progress), 6},
    {"C_pgb_cv_rounds", reinterpret_cast<DL_FUNC>(&C_pgb_cv_rounds), 8},
    {"C_thread_info", reinterpret_cast<DL_FUNC>(&C_thread_info), 0},
    {"C_pgb_params_levels", reinterpret_cast<DL_FUNC>(&C_pgb_params_levels), 2},
    {"C_distribution", reinterpret_cast<DL_FUNC>(&C_distribution), 6},
    {"C_discrete_distribution", reinterpret_cast<DL_FUNC>(&C_discrete_distribution), 7},
    {"C_model_values", reinterpret_cast<DL_FUNC>(&C_model_values), 1},
    {"C_bytes_digest", reinterpret_cast<DL_FUNC>(&C_bytes_digest), 1},
    {"C_data_weights", reinterpret_cast<DL_FUNC>(&C_data_weights), 2},
    {"C_pgb_params_tolerance", reinterpret_cast<DL_FUNC>(&C_pgb_params_tolerance), 2},
    {"C_model_head", reinterpret_cast<DL_FUNC>(&C_model_head), 2},
    {"C_pgb_predict_quantiles", reinterpret_cast<DL_FUNC>(&C_pgb_predict_quantiles), 4},
    {"C_encode_columns", reinterpret_cast<DL_FUNC>(&C_encode_columns), 5},
    {"C_pgb_predict_table", reinterpret_cast<DL_FUNC>(&C_pgb_predict_table), 9},
    {"C_take_rows", reinterpret_cast<DL_FUNC>(&C_take_rows), 2},
    {"C_pgb_params_monotone", reinterpret_cast<DL_FUNC>(&C_pgb_params_monotone), 2},
    {"C_pgb_params_feature_fraction", reinterpret_cast<DL_FUNC>(&C_pgb_params_feature_fraction),
     2},
    {"C_pgb_cv_out_of_fold", reinterpret_cast<DL_FUNC>(&C_pgb_cv_out_of_fold), 8},
    {"C_pgb_params_keep_rounds", reinterpret_cast<DL_FUNC>(&C_pgb_params_keep_rounds), 1},
    {"C_pgb_params_exact_sums", reinterpret_cast<DL_FUNC>(&C_pgb_params_exact_sums), 1},
    {"C_model_round_losses", reinterpret_cast<DL_FUNC>(&C_model_round_losses), 7},
    {"C_pgb_contributions", reinterpret_cast<DL_FUNC>(&C_pgb_contributions), 2},
    {"C_mpi_info", reinterpret_cast<DL_FUNC>(&C_mpi_info), 0},
    {"C_mpi_start", reinterpret_cast<DL_FUNC>(&C_mpi_start), 0},
    {"C_mpi_stop", reinterpret_cast<DL_FUNC>(&C_mpi_stop), 0},
    {"C_mpi_channel", reinterpret_cast<DL_FUNC>(&C_mpi_channel), 1},
    {"C_mpi_timeout", reinterpret_cast<DL_FUNC>(&C_mpi_timeout), 2},
    {"C_mpi_allgather", reinterpret_cast<DL_FUNC>(&C_mpi_allgather), 2},
    {"C_mpi_reduce", reinterpret_cast<DL_FUNC>(&C_mpi_reduce), 3},
    {"C_mpi_order_stats", reinterpret_cast<DL_FUNC>(&C_mpi_order_stats), 3},
    {"C_mpi_abort", reinterpret_cast<DL_FUNC>(&C_mpi_abort), 2},
    {"C_mpi_fit", reinterpret_cast<DL_FUNC>(&C_mpi_fit), 9},
    {"C_table_data", reinterpret_cast<DL_FUNC>(&C_table_data), 7},
    {"C_data_rows", reinterpret_cast<DL_FUNC>(&C_data_rows), 2},
    {"C_dataset_column", reinterpret_cast<DL_FUNC>(&C_dataset_column), 7},
    {"C_pgb_fit_scaled", reinterpret_cast<DL_FUNC>(&C_pgb_fit_scaled), 7},
    {"C_pgb_cv_scaled", reinterpret_cast<DL_FUNC>(&C_pgb_cv_scaled), 9},
    {"C_pgb_predict_rows", reinterpret_cast<DL_FUNC>(&C_pgb_predict_rows), 4},
    {"C_finite_ranges", reinterpret_cast<DL_FUNC>(&C_finite_ranges), 1},
    {"C_memory_limits", reinterpret_cast<DL_FUNC>(&C_memory_limits), 0},
    {nullptr, nullptr, 0}};

}  // namespace

// Both calls act on the DllInfo that stands for this loaded library, so they have to run before R
// code looks up a routine by its registration.
void register_routines(DllInfo* dll) {
  // The four tables are for .C, .Call, .Fortran and .External in that order; null means that there
  // are no routines of that kind.
  R_registerRoutines(dll, nullptr, kCallRoutines, nullptr, nullptr);
  // With FALSE, R no longer searches the library's exported symbols for a name missing from the
  // table, so a routine left out cannot be reached by a character string, even though it is extern
  // "C".
  R_useDynamicSymbols(dll, FALSE);
}
