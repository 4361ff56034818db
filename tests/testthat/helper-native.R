# Direct access to the registered routines for tests of the native layer.
native <- function(name, ...) .Call(name, ..., PACKAGE = "veltrask")

data_handle <- function(x, categorical = rep(0L, ncol(x)), n_levels = rep(0L, ncol(x))) {
  native("C_data_matrix", x, as.integer(categorical), as.integer(n_levels))
}

params_handle <- function(n_targets = 3, n_rounds = 10, patience = 5, max_depth = 3,
                          min_node_size = 2, learning_rate = 0.1, sample_fraction = 1,
                          max_bins = 64) {
  native("C_pgb_params", n_targets, n_rounds, patience, max_depth, min_node_size,
         learning_rate, sample_fraction, max_bins)
}
