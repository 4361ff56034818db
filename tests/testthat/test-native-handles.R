test_that("the six routines are registered in order and nothing else is reachable", {
  routines <- getDLLRegisteredRoutines("veltrask")$.Call
  expected <- c(C_data_matrix = 3, C_pgb_params = 8, C_pgb_fit = 5, C_pgb_best_iter = 7,
                C_pgb_predict = 2, predict_cde_pgb_cpp = 4)
  got <- vapply(routines, function(r) r$numParameters, numeric(1))
  expect_equal(got[seq_along(expected)], expected)
  expect_error(.Call("R_init_veltrask", PACKAGE = "veltrask"))
})

test_that("data matrices accept the shapes the library can work with", {
  expect_type(data_handle(matrix(0, 5, 3), c(0, 1, 0), c(0, 4, 0)), "externalptr")
  expect_type(native("C_data_matrix", NULL, "ignored", NULL), "externalptr")
  expect_type(data_handle(matrix(0, 0, 3)), "externalptr")
  expect_type(data_handle(matrix(0, 4, 0)), "externalptr")
  # Longer column vectors are fine: only the first ncol entries are read.
  expect_type(native("C_data_matrix", matrix(0, 2, 2), 0:4, 0:4), "externalptr")
})

test_that("data matrices reject what the library cannot read", {
  x <- matrix(0, 4, 3)
  cases <- list(
    list(matrix(1L, 2, 2), 0:1, 0:1, "double matrix"),
    list(as.double(1:4), 0L, 0L, "matrix"),
    list(x, c(0L, 0L), rep(0L, 3), "`categorical` must have one entry per column"),
    list(x, rep(0L, 3), 0L, "`n_levels` must have one entry per column"),
    list(x, c(0, 0, 0), rep(0L, 3), "`categorical` must be an integer vector"),
    list(x, rep(1L, 3), rep(.Machine$integer.max, 3), "levels")
  )
  for (case in cases) {
    expect_error(native("C_data_matrix", case[[1]], case[[2]], case[[3]]), case[[4]],
                 fixed = TRUE)
  }
})

test_that("parameters accept the documented edge values", {
  for (args in list(list(max_depth = 0), list(max_depth = -1), list(sample_fraction = 0),
                    list(sample_fraction = -1), list(min_node_size = -3), list(patience = 0),
                    list(n_rounds = 0), list(max_bins = 1), list(max_bins = 65536),
                    list(max_bins = 2^20), list(n_rounds = 2.9))) {
    expect_type(do.call(params_handle, args), "externalptr")
  }
})

test_that("parameters the training cannot work with are rejected", {
  cases <- list(
    list(list(n_targets = 0), "`n_targets` must be at least 1"),
    list(list(n_rounds = -1), "`n_rounds` must not be negative"),
    list(list(max_depth = -2), "`max_depth` must be at least -1"),
    list(list(sample_fraction = NA), "`sample_fraction`"),
    list(list(sample_fraction = NaN), "`sample_fraction`"),
    list(list(sample_fraction = 1.5), "`sample_fraction`"),
    list(list(learning_rate = Inf), "`learning_rate` must be a finite number"),
    list(list(learning_rate = NA), "`learning_rate` must be a finite number"),
    list(list(learning_rate = 1e300), "`learning_rate` must be a finite number"),
    list(list(max_bins = 2^20 + 1), "`max_bins` must be at most 1048576"),
    list(list(n_targets = NA), "`n_targets` must be a single non-missing whole number"),
    list(list(n_rounds = NA), "`n_rounds`"),
    list(list(patience = NA_integer_), "`patience`"),
    list(list(max_depth = NA), "`max_depth`"),
    list(list(min_node_size = NA), "`min_node_size`"),
    list(list(max_bins = NA), "`max_bins`"),
    list(list(n_targets = integer(0)), "`n_targets`")
  )
  for (case in cases) {
    expect_error(suppressWarnings(do.call(params_handle, case[[1]])), case[[2]], fixed = TRUE)
  }
})
