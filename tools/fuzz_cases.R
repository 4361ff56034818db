# Generates the fuzz calls: every exported function and every registered
# .Call routine, called with valid arguments of which some are replaced by
# malformed ones. A call is an R expression over the names made in
# tools/fuzz_fixtures.R, so it can be shipped to any worker and re-run alone.

# Values that are wrong almost everywhere.
generic_bad <- alist(
  NULL, NA, NA_integer_, NA_real_, NaN, Inf, -Inf, 0, -1, 0.5, 1e10, -1e10, 2^31,
  .Machine$integer.max, -.Machine$integer.max, TRUE, "a", c("a", "b"), character(0),
  integer(0), double(0), logical(0), list(), list(1, "a"), 1:3, c(1, NA, 3), c(NaN, Inf, -Inf),
  matrix(0, 0, 0), matrix(NA_real_, 3, 3), matrix("a", 2, 2), matrix(1L, 3, 3),
  matrix(TRUE, 2, 3), array(0, c(2, 2, 2)), data.frame(), data.frame(a = 1:3),
  factor(c("a", "b")), as.raw(1:3), function(x) x, quote(x), new.env(), 1i, Sys.Date(),
  h_data, h_empty, h_params, h_model, restored(h_data), restored(h_params), restored(h_model),
  finalized(function() pp()), finalized(function() dm(X)),
  finalized(function() nat("C_model_deserialize", bytes)), native_symbol, fit, cv, bytes,
  X, Y, PRED, rnorm(1e5), matrix(0, 1, 1e5), matrix(0, 0, 1e6), matrix(0, 2e5, 0),
  altrep_matrix(40, 3), altrep_matrix(30000, 100000)
)

# Damaged saved-model bytes, from random flips to structural edits with a
# valid checksum.
bad_bytes <- function() {
  which <- round(runif(1), 4)
  value <- sample(c(-1, 0, 1, 2, 3, 7, 64, 65, 255, 2^31 - 1, -2^31, 2^32 - 1, 1e6), 1)
  field <- sample(c("n_targets", "n_features", "n_trees", "n_base", "n_nodes", "left", "right",
                    "feature", "n_categories", "n_words", "n_values", "is_categorical",
                    "na_left", "version"), 1)
  switch(sample(8, 1),
    bquote(flip_byte(bytes, .(which))),
    bquote(resign(flip_byte(bytes, .(which), .(sample(1:255, 1))))),
    bquote(truncate_bytes(bytes, .(which))),
    bquote(resign(truncate_bytes(bytes, .(which)))),
    bquote(resign(c(bytes, as.raw(rep(0, .(sample(1:64, 1))))))),
    bquote(resign(set_field(bytes, .(which), .(value))))
    ,
    bquote(resign(set_field(bytes, .(which), .(value), .(field)))),
    sample(alist(raw(0), as.raw(1:100), charToRaw("VLTRSKMD"),
                 c(charToRaw("VLTRSKMD"), as.raw(rep(255, 40))), fit_df$bytes,
                 resign(c(bytes[1:8], as.raw(c(2, 0, 0, 0)), bytes[-(1:12)])),
                 serialize(fit, NULL)), 1)[[1]]
  )
}

# Handles of every kind, right or wrong for the slot they are put in.
bad_handles <- alist(h_data, h_empty, h_params, h_model, restored(h_data), restored(h_params),
                     restored(h_model), finalized(function() pp()), finalized(function() dm(X)),
                     finalized(function() nat("C_model_deserialize", bytes)), native_symbol,
                     fit_native, NULL, 1L)

# Parameter handles with extreme but accepted settings, and data handles of
# odd shapes, for the routines that train.
odd_params <- alist(
  pp(n_rounds = 1e6), pp(n_rounds = .Machine$integer.max), pp(n_rounds = 0),
  pp(n_targets = 1), pp(n_targets = 1e5), pp(n_targets = .Machine$integer.max),
  pp(max_depth = -1), pp(max_depth = 0), pp(max_depth = 200), pp(max_depth = .Machine$integer.max),
  pp(min_node_size = -5), pp(min_node_size = .Machine$integer.max), pp(min_node_size = 0),
  pp(sample_fraction = 0), pp(sample_fraction = -1), pp(sample_fraction = 1e-9),
  pp(sample_fraction = -Inf), pp(sample_fraction = 1), pp(learning_rate = 1e30),
  pp(learning_rate = -1), pp(learning_rate = 0), pp(patience = -1),
  pp(patience = .Machine$integer.max), pp(max_bins = 2^20), pp(max_bins = -1), pp(max_bins = 0),
  pp(max_bins = 1), pp(max_bins = 2), pp(n_targets = 2^16, n_rounds = 2)
)
odd_data <- alist(
  dm(matrix(0, 0, 3)), dm(matrix(0, 40, 0)), dm(matrix(0, 1, 3)), dm(matrix(NA_real_, 40, 3)),
  dm(matrix(NaN, 40, 3)), dm(matrix(Inf, 40, 3)), dm(matrix(c(-Inf, Inf, NaN, NA), 40, 3)),
  dm(matrix(1e300, 40, 3)), dm(matrix(rep(1:40, 3), 40, 3), c(1, 1, 1), c(1, 1, 1)),
  dm(matrix(rep(c(-5, 0, 1e9, NA, 2.5), 24), 40, 3), c(1, 1, 1), c(3, 3, 3)),
  dm(X, c(1, 1, 1), c(2^20, 1, 0)), dm(X, c(1, 1, 1), c(-1, 0, NA)), dm(X, c(NA, 1, 0), c(1, NA, 0)),
  dm(matrix(rnorm(40 * 50), 40, 50)), dm(matrix(rnorm(4000), 4000, 1)), dm(X[1:3, ]), h_valid,
  dm(matrix(rnorm(40 * 3), 40, 3), c(1, 0, 1), c(.Machine$integer.max, 0, 1)),
  dm(altrep_matrix(40, 3)), dm(altrep_matrix(40, 3), c(1, 1, 0), c(40, 3, 0)),
  dm(altrep_matrix(30000, 100000))
)

# Features and responses for the R interface.
bad_x <- alist(
  X[, 0], X[0, ], X[1, , drop = FALSE], matrix("a", 40, 3), matrix(NA, 40, 3),
  matrix(NA_real_, 40, 3), matrix(Inf, 40, 3), unname(X), DF[0], DF[0, ], DF[, c("f", "s")],
  data.frame(a = I(as.list(1:40))), data.frame(a = as.POSIXct(1:40, origin = "1970-01-01")),
  data.frame(a = complex(40)), cbind(X, X), X[, c(1, 1, 2)], `colnames<-`(X, c("a", "a", "b")),
  `colnames<-`(X, c("a", NA, "b")), list(a = 1:40), 1:40, DF, as.data.frame(X),
  matrix(rnorm(40 * 400), 40, 400), data.frame(f = factor(as.character(1:40))),
  `colnames<-`(altrep_matrix(40, 3), c("a", "b", "c"))
)
# Progress settings c(delay, scale, shift) of the reporting routines.
bad_progress <- alist(NULL, 1, c(0, 1), "a", 1:3, c(NaN, NaN, NaN), c(-Inf, Inf, NA),
                      c(0, 1e308, -1e308))
# Case weights: equal at any size, spanning more than single precision holds
# beside each other, subnormal, or malformed (the fixtures have 40 rows).
bad_weights <- alist(rep(3, 40), rep(0.1, 40), rep(5e-324, 40), rep(1.7e308, 40),
                     c(1e30, rep(1e-30, 39)), c(1e300, rep(1e-300, 39)), c(0, rep(2, 39)),
                     c(rep(5e-324, 20), rep(1e-323, 20)), rep_len(c(1, 1e30), 40),
                     rep_len(c(0, 1e-300), 40), rexp(40), rep(0, 40), c(NaN, rep(1, 39)),
                     c(-1, rep(1, 39)), rep(1, 39), Y, as.character(rep(1, 40)), NULL)
bad_y <- alist(Y[-1], c(Y, 1), replace(Y, 3, NA), replace(Y, 5, Inf), replace(Y, 7, NaN),
               replace(Y, 1, 1e300), factor(Y), as.character(Y), matrix(Y, 20, 2),
               matrix(Y, 40, 1), as.integer(Y * 10), rep(0, 40), rep(1e-300, 40),
               c(rep(1e30, 20), rep(-1e30, 20)), list(Y), Y > 0)

targets <- list(
  list(name = "C_data_matrix", native = TRUE,
       tuples = list(alist(X, c(0L, 0L, 1L), c(0L, 0L, 3L)), alist(NULL, NULL, NULL),
                     alist(matrix(rnorm(12), 4, 3), 0:4, 0:4)),
       bad = list(alist(matrix(0, 0, 3), matrix(0, 3, 0), X[, 1], as.vector(X), 1:12),
                  alist(integer(2), c(0, 0, 1), c(NA, NA, NA), c(1L, 1L, 1L), rep(-1L, 3),
                        rep(.Machine$integer.max, 3)),
                  alist(integer(2), c(0, 0, 3), c(NA, NA, NA), c(-1L, 0L, 2L^20),
                        rep(.Machine$integer.max, 3), c(2L^20 + 1L, 0L, 0L)))),
  list(name = "C_pgb_params", native = TRUE,
       tuples = list(alist(3, 4, 2, 2, 2, 0.1, 0.8, 16), alist(9, 200, 10, 4, 20, 0.05, 0.8, 64)),
       bad = rep(list(alist(-2, 0, 1, 1e9, 2147483647, -2147483647, 2.9, "3", 1e-300, 1e300,
                            c(3, 4))), 8)),
  list(name = "C_pgb_fit", native = TRUE, weight = 3,
       tuples = list(alist(h_data, h_empty, Y, double(0), h_params),
                     alist(h_data, h_valid, Y, YV, h_params),
                     alist(h_data, h_valid, Y, YV, pp(n_rounds = 50, patience = 1))),
       bad = list(c(odd_data, bad_handles), c(odd_data, bad_handles), bad_y,
                  c(bad_y, alist(YV[-1], NULL)), c(odd_params, bad_handles))),
  list(name = "C_pgb_best_iter", native = TRUE, weight = 3,
       tuples = list(alist(h_data, Y, FOLDS, h_params, 1L, 0.05, 1),
                     alist(h_data, Y, FOLDS, h_params, 2L, 0.05, 1),
                     alist(h_data, Y, FOLDS, h_params, 3L, 0.05, 1)),
       bad = list(c(odd_data, bad_handles), bad_y,
                  alist(FOLDS[-1], rep(1L, 40), rep(0L, 40), rep(NA_integer_, 40),
                        rep(-3L, 40), c(FOLDS[-1], NA), as.double(FOLDS), rep_len(1:40, 40),
                        rep_len(c(1L, 5L), 40), rep_len(c(1L, .Machine$integer.max), 40),
                        rep_len(c(-.Machine$integer.max, 2L), 40), integer(0), FOLDS * 1e6,
                        c(FOLDS, 7L, 8L)),
                  c(odd_params, bad_handles),
                  alist(0L, 1L, 2L, 3L, 4L, 100L, -5L, NA, NA_integer_, 3.7, "2", NULL),
                  alist(NaN, NA, -1, 0, Inf, -Inf, 1e30, 2, 1e-40, NULL),
                  alist(NaN, NA, -1, 0, Inf, -Inf, 1e30, 0.01, 1e-40, NULL))),
  list(name = "C_pgb_predict", native = TRUE, weight = 2,
       tuples = list(alist(h_model, X), alist(h_model, X[0, , drop = FALSE]),
                     alist(nat("C_model_deserialize", bytes), XV)),
       bad = list(bad_handles,
                  alist(X[, 1:2], X[, 1], matrix(NaN, 5, 3), matrix(Inf, 5, 3),
                        matrix(c(-1e300, 1e300, NA, NaN, 0.5, 2^40), 6, 3), matrix(1L, 5, 3),
                        matrix(0, 2e5, 3), cbind(X, X), matrix(-2^40, 4, 3),
                        altrep_matrix(40, 3), altrep_matrix(30000, 100000)))),
  list(name = "C_distribution", native = TRUE, weight = 2,
       tuples = list(alist(PRED, GRID, c(0, 0), c(0.001, 0.5, 0.999), FALSE, 0L),
                     alist(PRED, GRID, c(0.3, 0.9, 0.1), seq(-3, 3, length.out = 5), FALSE, 1L),
                     alist(PRED, GRID, c(0.5, 0.5), matrix(0, nrow(PRED), 2), TRUE, 3L),
                     alist(PRED[0, , drop = FALSE], GRID, c(0, 0), 1, FALSE, 2L)),
       bad = list(alist(PRED[, 1, drop = FALSE], matrix(NaN, 4, 3), matrix(-Inf, 4, 3),
                        PRED[, 3:1], matrix(1L, 4, 3), as.vector(PRED), matrix(0, 4, 0)),
                  alist(GRID[1:2], rev(GRID), c(0, GRID[-1]), c(NA, 0.5, 0.7), c(0.5, 0.5, 0.7)),
                  alist(c(-1, 0), c(0, 1), c(NaN, 0), 1, c(0, 0, -1), c(0, 0, Inf), c(0.95, 0.95, 1)),
                  alist(c(-1, 2, NaN, Inf, -Inf), 1e308, -1e308, double(0), "a"),
                  alist(NA, "a", NULL, c(TRUE, FALSE)),
                  alist(-1L, 5L, NA_integer_, "a", 3.5))),
  list(name = "C_discrete_distribution", native = TRUE, weight = 2,
       tuples = list(alist(PRED, GRID, c(0, 0.3), c(0.001, 0.5, 0.999), FALSE, 0L, c(0, 0, 1, 1, 0, 0, 0, 0)),
                     alist(PRED, GRID, c(0.3, 0.5), seq(-3, 3, length.out = 5), FALSE, 3L,
                           c(0, 0.5, 1, 0, 0, 0, 0, 0)),
                     alist(PRED, GRID, c(0, 0), matrix(0, nrow(PRED), 2), TRUE, 6L,
                           c(1, 0, 1, 0, 0, 0, 0, 0, -1, 0, 2)),
                     alist(PRED, GRID, c(0.2, 0.2), c(0, 1), FALSE, 5L, c(2, 0, 1, 0, 1, 0, 1e-6, 0.02, 0)),
                     alist(PRED[0, , drop = FALSE], GRID, c(0, 0), 1, FALSE, 2L, c(0, 0, 1, 1, 0, 0, 0, 0))),
       bad = list(alist(PRED[, 1, drop = FALSE], matrix(NaN, 4, 3), matrix(-Inf, 4, 3),
                        PRED[, 3:1], matrix(1L, 4, 3), as.vector(PRED), matrix(1e300, 4, 3) * c(-1, 0, 1)),
                  alist(GRID[1:2], rev(GRID), c(0, GRID[-1]), c(NA, 0.5, 0.7), c(0.5, 0.5, 0.7)),
                  alist(c(-1, 0), c(0, 1), c(NaN, 0), 1, c(0, 0, 0), c(1e-300, 0.9)),
                  alist(c(-1, 2, NaN, Inf, -Inf), 1e308, -1e308, double(0), "a"),
                  alist(NA, "a", NULL, c(TRUE, FALSE)),
                  alist(-1L, 4L, 7L, NA_integer_, "a", 3.5),
                  alist(c(3, 0, 1, 1, 0, 0, 0, 0), c(0, 0, 0, 1, 0, 0, 0, 0), c(0, 0, 1e-300, 1, 0, 0, 0, 0),
                        c(0, 1e300, 1, 0, 0, 0, 0, 0), c(1, 0, 1, 0, 0, 0, 0, 0), c(1, 0, 1, 0, 0, 0, 0, 0, 2, 1),
                        c(2, 0, 1, 0, 1, 0, -1, 0, 0), c(2, 0, 1, 0, 1, 0, 0, 0.6, 0), c(1, 0, 1, 0, 0, 0, 0, 0, NaN),
                        as.integer(c(0, 0, 1, 1, 0, 0, 0, 0)), "a", NULL, c(0, 0, 1)))),
  list(name = "predict_cde_pgb_cpp", native = TRUE, weight = 2,
       tuples = list(alist(PRED, GRID, seq(-2, 2, length.out = 7), 0.5),
                     alist(PRED[0, , drop = FALSE], GRID, 1, 0.3),
                     alist(matrix(c(1, 0), 1, 2), c(0.25, 0.75), c(0, 1, 2), 1)),
       bad = list(alist(PRED[, 1:2], matrix(NaN, 4, 3), matrix(Inf, 4, 3), PRED[, 3:1],
                        matrix(0, 3e5, 3), matrix(0, 4, 0), matrix(1L, 4, 3), as.vector(PRED),
                        altrep_matrix(5, 3), altrep_matrix(30000, 100000)),
                  alist(GRID[1:2], GRID[1], c(GRID, 1), double(0), rev(GRID), c(NA, 0.5, 0.7),
                        c(0.5, 0.5, 0.5), as.integer(1:3)),
                  alist(double(0), rnorm(1e5), c(NA, NaN, Inf), 1:3, rep(1e308, 3)),
                  alist(0, -1, NaN, NA, Inf, -Inf, 1e-320, 1e300, NULL, "a", c(1, 2)))),
  list(name = "C_model_serialize", native = TRUE,
       tuples = list(alist(h_model), alist(nat("C_model_deserialize", bytes))),
       bad = list(bad_handles)),
  list(name = "C_model_deserialize", native = TRUE, weight = 4,
       tuples = list(alist(bytes), alist(fit_df$bytes), alist(fit_empty$bytes)),
       bad = list(NULL), bytes_arg = 1),
  list(name = "C_model_info", native = TRUE,
       tuples = list(alist(h_model)), bad = list(bad_handles)),
  list(name = "C_model_trees", native = TRUE,
       tuples = list(alist(h_model), alist(fit_df$handle$ptr)), bad = list(bad_handles)),
  list(name = "C_pgb_fit_progress", native = TRUE, weight = 2,
       tuples = list(alist(h_data, h_valid, Y, YV, h_params, c(NA, 1, 0)),
                     alist(h_data, h_empty, Y, double(0), h_params, c(1e9, 2, -1))),
       bad = list(c(odd_data, bad_handles), c(odd_data, bad_handles), bad_y,
                  c(bad_y, alist(YV[-1], NULL)), c(odd_params, bad_handles), bad_progress)),
  list(name = "C_pgb_cv_rounds", native = TRUE, weight = 2,
       tuples = list(alist(h_data, Y, FOLDS, h_params, 1L, 0.05, 1, c(NA, 1, 0)),
                     alist(h_data, Y, FOLDS, h_params, 2L, 0.05, 1, c(1e9, 0.1, 3))),
       bad = list(c(odd_data, bad_handles), bad_y,
                  alist(FOLDS[-1], rep(0L, 40), rep(NA_integer_, 40), as.double(FOLDS)),
                  c(odd_params, bad_handles), alist(NA, -5L, "2", NULL),
                  alist(NaN, -1, Inf, NULL), alist(NaN, -1, 1e30, NULL), bad_progress)),
  list(name = "veltrask", weight = 3,
       tuples = list(alist(x = X, y = Y, n_quantiles = 3, n_rounds = 3, min_node_size = 2),
                     alist(x = DF[-5], y = DF$y, n_quantiles = 2, n_rounds = 3,
                           valid = list(x = DF[1:5, -5], y = DF$y[1:5])),
                     alist(x = X, y = Y, n_rounds = 3, cv = cv)),
       bad = list(x = bad_x, y = bad_y,
                  n_quantiles = alist(0, 1, 1001, 2.5, 1e6, 1000),
                  n_rounds = alist(-1, 1e9, 0, 1.5, .Machine$integer.max),
                  min_node_size = alist(0, -1, 1e9), valid = alist(list(x = X), list(X, Y),
                    list(x = X[, 1:2], y = Y), list(x = X, y = Y[-1]), DF, list(x = NULL, y = NULL)),
                  cv = alist(fit, list(), structure(list(), class = "veltrask_cv"),
                             tamper(cv, "settings", NULL), tamper(cv, "n_trees", -5)),
                  learning_rate = alist(0, -1, 1e7, 1 + 1e-9, 1.5, 2, 2.5, 3, 1e6, 1e-300),
                  max_depth = alist(-1, 65, 1e9),
                  sample_fraction = alist(0, 1e-9, 2), max_bins = alist(1, 2^21, -3),
                  patience = alist(-1, 1e10), weights = bad_weights)),
  list(name = "veltrask", formula = TRUE, weight = 2,
       tuples = list(alist(formula = y ~ ., data = DF, n_quantiles = 3, n_rounds = 3),
                     alist(formula = y ~ a + f, data = DF, n_rounds = 2, valid = DF[1:5, ])),
       bad = list(formula = alist(y ~ 1, ~ a, y ~ a * f, y ~ nothing, y ~ offset(a) + f, y ~ log(a),
                        f ~ a, s ~ a, l ~ a, y + a ~ f, "y ~ a", y ~ . - a - f - s - l),
                  data = alist(DF[0, ], DF[1, ], X, list(y = 1:3, a = 1:3), DF[c("a", "y")][0],
                        transform(DF, a = NA_real_), transform(DF, y = NA)))),
  list(name = "veltrask_cv", weight = 3,
       tuples = list(alist(x = X, y = Y, folds = 3, n_quantiles = 3, n_rounds = 3, min_node_size = 2),
                     alist(x = X, y = Y, folds = FOLDS, score = "likelihood", n_quantiles = 3,
                           n_rounds = 3, min_node_size = 2),
                     alist(x = X, y = Y, folds = 2, bandwidth = FALSE, n_rounds = 3),
                     alist(x = DF[-5], y = DF$y, folds = 4, bandwidth = c(0.1, 2), n_rounds = 3)),
       bad = list(x = bad_x, y = bad_y,
                  folds = alist(1, 0, 41, 1e9, FOLDS[-1], rep(1, 40), c(FOLDS[-1], NA),
                                factor(FOLDS), as.character(FOLDS), FOLDS * -1, FOLDS + 0.5,
                                list(FOLDS), matrix(FOLDS, 20)),
                  score = alist("other", c("loss", "likelihood", "x"), NA_character_, 1),
                  bandwidth = alist(TRUE, c(1, 0.1), c(0, 1), c(-1, 1), c(NaN, 1), 1, c(1, Inf),
                                    c(1e-300, 1e-300), c(1e300, 1e300), "a"),
                  n_quantiles = alist(1, 0, 1000), n_rounds = alist(0, -1, 1e6, .Machine$integer.max),
                  learning_rate = alist(1, 1.5, 3, 1e6),
                  patience = alist(0, -1), sample_fraction = alist(0.01, 1e-9),
                  max_depth = alist(0, 64), weights = bad_weights)),
  list(name = "predict", weight = 4,
       tuples = list(alist(object = fit, newdata = X),
                     alist(object = fit_cv, newdata = X, type = "density", y = c(-1, 0, 1)),
                     alist(object = fit_df, newdata = DF, type = "density", y = 0, bandwidth = 0.2),
                     alist(object = restored(fit), newdata = X[1:3, ]),
                     alist(object = fit_one, newdata = X, monotone = FALSE),
                     alist(object = fit, newdata = X, type = "sample", n_draws = 3),
                     alist(object = fit, newdata = X, quantiles = c(1e-10, 0.5, 1 - 1e-10)),
                     alist(object = fit_df, newdata = DF, type = "interval", level = 0.99,
                           smooth = 0.1),
                     alist(object = fit_df, newdata = DF, type = "contribution",
                           of = c(w = "q0.75 - q0.25")),
                     alist(object = fit_unnamed, newdata = unname(X)),
                     alist(object = fit, newdata = X[0, , drop = FALSE], type = "sample",
                           n_draws = 2),
                     alist(object = fit_one, newdata = X, type = "density", y = 0,
                           bandwidth = 1e-160)),
       bad = list(object = NULL, newdata = c(bad_x, alist(DF[-2], transform(DF, f = "zz"),
                                                          transform(DF, f = NA), X[, 3:1],
                                                          X > 0, transform(DF, a = a > 0),
                                                          setNames(as.data.frame(X), c("x2", "x1", "x3")),
                                                          `attr<-`(DF, "row.names", 1:5),
                                                          data.frame(a = as.difftime(1:40, units = "mins")))),
                  type = alist("other", NA, 1), monotone = alist(NA, "yes", c(TRUE, FALSE)),
                  y = alist(NA, NaN, Inf, double(0), "a", matrix(1, 2, 2), rnorm(1e5)),
                  bandwidth = alist(0, -1, NaN, Inf, 1e-320, 1e-310, 1e-160, 1e300, "a", c(1, 2)),
                  # Huge requests and extreme levels.
                  n_draws = alist(1e9, 1e12, 2^31, .Machine$integer.max, 0, 2.5, -1, NA),
                  quantiles = alist(1e-10, 1e-300, 1e-310, 5e-324, c(5e-324, 2.3e-308, 0.5),
                                    1 - 1e-16, 0, 1, c(0, 1), c(1e-300, 0.5),
                                    c(0.5, NA), -1, NA, "a", seq(0.001, 0.999, length.out = 1e5)),
                  level = alist(1 - 1e-16, 1e-16, 0, 1, -1, NaN, NA, 2),
                  smooth = alist(-1, NaN, Inf, 1e6, "a", c(0.1, 0.2)),
                  of = alist("q0.3", "q0.25 * q0.75", "q(0.5)", "", NA, 0.5, c(0.25, 2),
                             matrix(1, 3, 2), matrix(NaN, 3, 1), list("q0.5"), 1e300,
                             "1e308 * q0.25 * 1e308", "q0.25 / 0", "(((q0.25)))")),
       objects = TRUE),
  list(name = "veltrask_calibrate", weight = 2,
       tuples = list(alist(fit = fit, x = X, y = Y), alist(fit = fit_df, x = DF)),
       bad = list(fit = NULL, x = bad_x, y = bad_y, weights = bad_weights), objects = TRUE),
  list(name = "veltrask_pinball",
       tuples = list(alist(pred = PRED, y = Y), alist(pred = PRED, y = Y, weights = rexp(40))),
       bad = list(pred = alist(PRED[-1, ], PRED[, 3:1], matrix(NaN, 40, 3)), y = bad_y,
                  weights = bad_weights)),
  list(name = "veltrask_trees", tuples = list(alist(fit = fit), alist(fit = fit_df)),
       bad = list(fit = NULL), objects = TRUE),
  list(name = "veltrask_importance", tuples = list(alist(fit = fit), alist(fit = fit_df)),
       bad = list(fit = NULL), objects = TRUE),
  list(name = "plot", tuples = list(alist(x = fit), alist(x = fit_empty)),
       bad = list(x = NULL), objects = TRUE),
  list(name = "summary", tuples = list(alist(object = fit), alist(object = fit_cv)),
       bad = list(object = NULL), objects = TRUE),
  list(name = "print", tuples = list(alist(x = fit), alist(x = cv), alist(x = summary(fit_df))),
       bad = list(x = NULL), objects = TRUE),
  list(name = "veltrask_plot_fan", weight = 2,
       tuples = list(alist(fit = fit, newdata = X, along = "a", y = Y),
                     alist(fit = fit_df, newdata = DF)),
       bad = list(fit = NULL, newdata = bad_x,
                  along = alist("zz", 1:3, NA, "c", rnorm(40), factor(1:40)),
                  y = alist(Y[-1], "a", NA)),
       objects = TRUE),
  list(name = "C_pgb_contributions", native = TRUE, weight = 2,
       tuples = list(alist(h_model, X), alist(h_model, X[0, , drop = FALSE]),
                     alist(nat("C_model_deserialize", bytes), XV),
                     alist(nat("C_model_deserialize", fit_empty$bytes), X)),
       bad = list(bad_handles,
                  alist(X[, 1:2], X[, 1], matrix(NaN, 5, 3), matrix(Inf, 5, 3),
                        matrix(c(-1e300, 1e300, NA, NaN, 0.5, 2^40), 6, 3), matrix(1L, 5, 3),
                        cbind(X, X), matrix(-2^40, 4, 3), altrep_matrix(40, 3)))),
  list(name = "veltrask_partial", weight = 2,
       tuples = list(alist(fit = fit_df, data = DF, feature = "a", n_grid = 4, ice = 3),
                     alist(fit = fit_df, data = DF, feature = "f"),
                     alist(fit = fit, data = X, feature = "a", grid = c(0, 1))),
       bad = list(fit = NULL, data = c(bad_x, alist(DF[0, ], DF[-2])),
                  feature = alist("zz", NA, 1, c("a", "f"), "y"),
                  grid = alist(double(0), NA, "zz", factor("q"), c(Inf, 1), list(1)),
                  n_grid = alist(0, 1, 1e9, NA, 2.5), ice = alist(-1, 1e6, NA, 0.5)),
       objects = TRUE),
  list(name = "veltrask_plot_contributions", weight = 2,
       tuples = list(alist(fit = fit_df, newdata = DF),
                     alist(fit = fit_df, newdata = DF, kind = "bar", of = c(0.25, 0.75)),
                     alist(fit = fit, newdata = X, of = "q0.5", max_features = 1)),
       bad = list(fit = NULL, newdata = bad_x, kind = alist("pie", NA, 1),
                  of = alist(c(0.25, 0.75), "zz", NA), max_features = alist(0, NA, 1e10),
                  contributions = alist(1, matrix(1, 2, 2), array(1, c(2, 2, 2)))),
       objects = TRUE),
  list(name = "veltrask_plot_breakdown", weight = 2,
       tuples = list(alist(fit = fit_df, newdata = DF, row = 3),
                     alist(fit = fit, newdata = X, max_features = 1)),
       bad = list(fit = NULL, newdata = bad_x, row = alist(0, 41, NA, 1.5, "a", c(1, 2)),
                  max_features = alist(0, NA, -1)),
       objects = TRUE),
  list(name = "veltrask_plot_density", weight = 2,
       tuples = list(alist(fit = fit_cv, newdata = X, rows = 1:3),
                     alist(fit = fit, newdata = X, bandwidth = 0.3, y = seq(-1, 1, 0.1))),
       bad = list(fit = NULL, newdata = bad_x,
                  rows = alist(0, 41, NA, 1.5, integer(0), -1, 1e10, "a"),
                  y = alist(NA, double(0), Inf), bandwidth = alist(0, NaN, -1, Inf, "a")),
       objects = TRUE)
)

# Random small problems through fitting, prediction, saving, the search and
# densities, natively and through the R interface (see train_random and
# api_random in tools/fuzz_fixtures.R).
targets[[length(targets) + 1]] <- list(name = "train_random", weight = 6, random_seed = TRUE)
targets[[length(targets) + 1]] <- list(name = "api_random", weight = 3, random_seed = TRUE)

# Saved fits with one field replaced by that of another fit, removed, or
# nudged: each must refuse to predict or predict what the untouched fit does.
targets[[length(targets) + 1]] <- list(name = "tampered_must_fail", weight = 3, tampered = TRUE)

# Equal and proportional weights must give the unweighted and the same fit;
# new data a fit would misread must be refused; quantiles at levels down to
# the smallest subnormal must stay finite and in order.
targets[[length(targets) + 1]] <- list(name = "weights_must_agree", weight = 2, random_seed = TRUE)
targets[[length(targets) + 1]] <- list(name = "coerced_must_fail", coerced = TRUE)
targets[[length(targets) + 1]] <- list(name = "tiny_levels_must_agree", tiny_levels = TRUE)

tampered_call <- function() {
  pair <- sample(list(list(quote(fit), quote(X)), list(quote(fit_df), quote(DF)),
                      list(quote(fit_cv), quote(X)), list(quote(fit_cal), quote(X)),
                      list(quote(fit_one), quote(X))), 1)[[1]]
  fields <- c("bytes", "targets", "loss", "n_trees", "features", "encoding", "settings",
              "bandwidth", "cv", "y_transform", "terms", "predictor_variables", "response",
              "y_summary", "n_obs", "n_valid", "stopping", "calibration", "seal", "handle",
              "tail_index", "tail_beyond", "weighted")
  field <- sample(fields, 1)
  donor <- sample(alist(fit, fit_df, fit_cv, fit_cal, fit_cal2, fit_one, fit_empty,
                        fit_unnamed), 1)[[1]]
  value <- switch(sample(3, 1),
    call("$", donor, as.name(field)),
    NULL,
    call("rev", call("$", pair[[1]], as.name(field))))
  as.call(list(as.name("tampered_must_fail"), pair[[1]], field, value, pair[[2]],
               drop_seal = runif(1) < 0.3))
}

# Logical columns where numbers were fitted, or the model's own names in
# another order for a fit that goes by position.
coerced_newdata <- function() {
  perm <- sample(list(c(2, 1, 3), c(3, 2, 1), c(2, 3, 1), c(1, 3, 2)), 1)[[1]]
  sample(list(
    list(quote(fit), quote(X > 0)),
    list(quote(fit), quote(X[1:3, ] < Inf)),
    list(quote(fit_df), quote(transform(DF, a = a > 0))),
    list(quote(fit_unnamed), quote(unname(X) > 0)),
    list(quote(fit_unnamed), bquote(setNames(as.data.frame(X[, .(perm)]), paste0("x", .(perm))))),
    list(quote(fit_unnamed), bquote(`colnames<-`(X[, .(perm)], paste0("x", .(perm)))))
  ), 1)[[1]]
}

# Fits that are damaged, restored, tampered with or of the wrong class, for
# every function that takes a fit.
bad_fit <- function() {
  sample(c(list(bquote(with_bytes(fit, .(bad_bytes())))), alist(
    restored(fit), restored(fit_df), with_bytes(fit, fit_df$bytes), with_bytes(fit, bytes),
    with_bytes(fit, NULL), tamper(fit, "handle", NULL), tamper(fit, "handle", list(ptr = h_model)),
    tamper(restored(fit), "targets", 0.5), tamper(fit, "targets", c(0.1, 0.2)),
    tamper(fit, "encoding", NULL), tamper(fit, "features", NULL), tamper(fit, "n_trees", 1e6),
    tamper(fit_cv, "bandwidth", -1), tamper(fit_cv, "bandwidth", "a"), tamper(fit, "loss", NULL),
    tamper(fit, "loss", matrix(1, 1, 1)), tamper(restored(fit), "seal", NULL),
    tamper(restored(fit), "seal", "x"), tamper(restored(fit_cv), "bandwidth", 2),
    tamper(restored(fit), "y_transform", list(centre = 5, scale = 0.5)),
    tamper(restored(fit_cal), "calibration", fit_cal2$calibration),
    tamper(restored(fit), "handle", fit_df$handle), tamper(restored(fit), "handle", fit_cv$handle),
    tamper(tamper(restored(fit), "seal", NULL), "y_transform", list(centre = 5, scale = 0.5)),
    with_bytes(fit, resign(replace(bytes, 33:36, writeBin(NaN, raw(), size = 4)))),
    structure(list(), class = "veltrask"), cv, fit_native, h_model, list(fit), X
  )), 1)[[1]]
}

pick <- function(pool) pool[[sample(length(pool), 1)]]

# One call to a target: a valid argument tuple with 0 to 3 arguments
# replaced by bad values, and now and then an argument too many or too few.
make_call <- function(t) {
  if (isTRUE(t$random_seed)) return(call(t$name, sample.int(1e8, 1)))
  if (isTRUE(t$tampered)) return(tampered_call())
  if (isTRUE(t$coerced)) return(as.call(c(list(as.name(t$name)), coerced_newdata())))
  if (isTRUE(t$tiny_levels)) {
    obj <- sample(alist(fit, fit_cv, fit_cal, fit_unnamed, fit_one), 1)[[1]]
    return(call(t$name, obj, quote(X[1:5, ]), sample(c(1e-300, 2.3e-308, 1e-310, 5e-324), 1)))
  }
  args <- pick(t$tuples)
  n_args <- length(args)
  n_bad <- sample(c(0, 1, 1, 1, 1, 2, 2, 3), 1)
  if (isTRUE(t$bytes_arg == 1) && n_bad > 0 && runif(1) < 0.8) {
    args[[1]] <- bad_bytes()
    n_bad <- 0
  }
  for (i in seq_len(n_bad)) {
    # Mostly values aimed at this argument, which get past the first checks
    # and reach deeper code; the rest from the generic pool.
    if (isTRUE(t$native)) {
      pos <- sample(n_args, 1)
      pool <- if (length(t$bad[[pos]]) > 0 && runif(1) < 0.7) t$bad[[pos]] else generic_bad
    } else {
      name <- sample(c(names(t$bad), names(args)), 1)
      pool <- if (length(t$bad[[name]]) > 0 && runif(1) < 0.7) t$bad[[name]] else generic_bad
      if (isTRUE(t$objects) && name %in% c("object", "fit", "x") && runif(1) < 0.7 &&
          t$name != "veltrask" && t$name != "veltrask_cv") {
        args[[name]] <- bad_fit()
        next
      }
      pos <- name
    }
    if (isTRUE(t$objects) && runif(1) < 0.3) {
      first <- names(args)[1]
      args[[first]] <- bad_fit()
      next
    }
    args[pos] <- list(pick(pool))
  }
  r <- runif(1)
  if (r < 0.04) {
    args <- args[-sample(length(args), 1)]
  } else if (r < 0.07) {
    args <- c(args, list(pick(generic_bad)))
    if (!isTRUE(t$native)) names(args)[length(args)] <- sample(c("", "extra"), 1)
  }
  if (isTRUE(t$native)) return(as.call(c(list(as.name("nat"), t$name), args)))
  # A formula goes first and unnamed, so that the generic dispatches on it.
  if (isTRUE(t$formula) && identical(names(args)[1], "formula")) names(args)[1] <- ""
  as.call(c(list(as.name(t$name)), args))
}

# Calls that must count as crashes, to show that the harness sees them: a
# kill by a signal, an abnormal exit, and a hang that no time limit can stop.
selftest_calls <- alist(tools::pskill(Sys.getpid(), tools::SIGKILL), quit(status = 3),
                        system("sleep 100000"))

# `n` calls, spread over the targets by weight, in a shuffled order.
generate_calls <- function(n, seed) {
  set.seed(seed)
  weights <- vapply(targets, function(t) if (is.null(t$weight)) 1 else t$weight, 1)
  which <- sample(length(targets), n, replace = TRUE, prob = weights)
  # Every target at least a few times, whatever n is.
  which[seq_len(min(n, 3 * length(targets)))] <- rep(seq_along(targets), 3)[seq_len(min(n, 3 * length(targets)))]
  calls <- lapply(which, function(i) make_call(targets[[i]]))
  labels <- vapply(which, function(i) {
    t <- targets[[i]]
    if (isTRUE(t$formula)) paste0(t$name, "(formula)") else t$name
  }, "")
  list(calls = calls, labels = labels)
}
