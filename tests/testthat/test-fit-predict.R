test_that("formula, data-frame and matrix interfaces give the same fit under the same seed", {
  d <- toy_frame()
  d$f <- NULL
  set.seed(5)
  by_formula <- veltrask(y ~ x, data = d, n_rounds = 25, min_node_size = 5)
  set.seed(5)
  by_matrix <- veltrask(as.matrix(d["x"]), d$y, n_rounds = 25, min_node_size = 5)
  set.seed(5)
  by_frame <- veltrask(d["x"], d$y, n_rounds = 25, min_node_size = 5)
  expect_identical(by_formula$loss, by_matrix$loss)
  expect_identical(by_formula$bytes, by_matrix$bytes)
  expect_identical(by_formula$bytes, by_frame$bytes)
  expect_identical(unname(predict(by_formula, d)), unname(predict(by_matrix, as.matrix(d["x"]))))
})

test_that("predictions have one row per row of newdata and one named column per level", {
  d <- toy_frame()
  fit <- toy_fit(d, n_quantiles = 4)
  p <- predict(fit, d[c(5, 9, 2), ])
  expect_equal(dim(p), c(3, 4))
  expect_equal(colnames(p), c("20%", "40%", "60%", "80%"))
  expect_equal(rownames(p), c("5", "9", "2"))
  expect_equal(fit$targets, as.double(float_levels(4)))
  expect_equal(dim(predict(fit, d[0, ])), c(0, 4))
  expect_equal(dim(fit$loss), c(4, fit$n_trees))
  expect_equal(rownames(fit$loss), colnames(p))

  m <- matrix(runif(40), 20, 2)
  set.seed(2)
  unnamed <- veltrask(m, m[, 1] + m[, 2], n_quantiles = 1, n_rounds = 5, min_node_size = 2)
  p1 <- predict(unnamed, m)
  expect_equal(dim(p1), c(20, 1))
  expect_equal(colnames(p1), "50%")
  expect_error(predict(unnamed, m[, 1, drop = FALSE]), "`newdata` has 1 columns but the model was fitted on 2")
})

test_that("monotone quantiles never decrease along a row and leave ordered rows alone", {
  d <- toy_frame(n = 150)
  set.seed(11)
  # Shallow, fast-learning trees on few rows tend to make quantiles cross.
  fit <- veltrask(y ~ x + f, data = d, n_rounds = 60, learning_rate = 0.5, max_depth = 3,
                  min_node_size = 2, sample_fraction = 0.5, max_bins = 8)
  raw <- predict(fit, d, monotone = FALSE)
  fixed <- predict(fit, d)
  expect_true(all(diff(t(fixed)) >= 0))
  ordered <- apply(raw, 1, function(r) all(diff(r) >= 0))
  expect_true(any(!ordered))
  expect_identical(fixed[ordered, ], raw[ordered, ])
  expect_equal(rowMeans(fixed), rowMeans(raw))  # pooling keeps each row's mean
})

test_that("pooling adjacent violators gives the isotonic fit", {
  cases <- list(list(c(3, 1, 2), c(2, 2, 2)), list(c(1, 3, 2, 4), c(1, 2.5, 2.5, 4)),
                list(c(1, 1, 0), rep(2 / 3, 3)), list(c(1, 2, 2, 5), c(1, 2, 2, 5)))
  for (case in cases) expect_equal(veltrask:::pool_adjacent(case[[1]]), case[[2]])
})

test_that("densities are non-negative and integrate to about one", {
  d <- toy_frame()
  fit <- toy_fit(d)
  # The density steps at the first and last quantile (where the tails
  # begin), so the sum needs a fine grid.
  grid <- seq(-200, 250, by = 0.01)
  dens <- predict(fit, d[1:6, ], type = "density", y = grid, bandwidth = 2)
  expect_equal(dim(dens), c(6, length(grid)))
  expect_true(all(dens >= 0))
  expect_equal(rowSums(dens) * 0.01, rep(1, 6), tolerance = 1e-3, ignore_attr = TRUE)
  expect_equal(dim(predict(fit, d[1:2, ], type = "density", y = numeric(0), bandwidth = 1)),
               c(2, 0))
})

test_that("validation data stop the fit early and keep the best round", {
  d <- toy_frame(200)
  train <- d[1:140, ]
  valid <- d[141:200, ]
  set.seed(4)
  fit <- veltrask(y ~ x + f, data = train, valid = valid, n_rounds = 400, patience = 3,
                  learning_rate = 0.3, min_node_size = 5)
  expect_lt(fit$n_trees, 400)
  expect_equal(ncol(fit$loss), fit$n_trees)
  expect_equal(fit$n_valid, 60)
  totals <- colSums(fit$loss)
  expect_equal(which.min(totals), fit$n_trees)
})

test_that("tree listing and split counts describe the same model", {
  fit <- toy_fit()
  trees <- veltrask_trees(fit)
  imp <- veltrask_importance(fit)
  expect_equal(sort(unique(trees$tree)), seq_len(fit$n_trees))
  expect_equal(sum(imp$splits), sum(!trees$leaf))
  expect_equal(sort(imp$feature), c("f", "x"))
  leaves <- trees[trees$leaf, ]
  expect_true(all(lengths(leaves$values) %in% c(0, 9)))
  inner <- trees[!trees$leaf, ]
  expect_true(all(inner$left > inner$node & inner$right > inner$node))
  expect_true(all(is.na(inner$threshold) == (inner$feature == "f")))
  expect_true(all(inner$missing %in% c("left", "right")))
})

test_that("printing, summaries and plots run", {
  fit <- toy_fit()
  d <- toy_frame()
  expect_output(print(fit), "30 trees of depth 4 predicting 9 quantile levels of y")
  # Ordered factors are counted apart: the trees read them as numbers.
  d$grade <- factor(ifelse(d$x > 0.5, "high", "low"), levels = c("low", "high"), ordered = TRUE)
  expect_output(print(toy_fit(d)), "features: +2 \\(1 numeric, 1 categorical\\)")
  graded <- veltrask(y ~ x + f + grade, data = d, n_rounds = 5, min_node_size = 5)
  expect_output(print(graded), "features: +3 \\(1 numeric, 1 ordered, 1 categorical\\)")
  expect_output(print(summary(fit)), "Features:")
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(fit), fit)
  expect_equal(dim(veltrask_plot_fan(fit, d, along = "x", y = d$y)$quantiles), c(50, 9))
  expect_equal(dim(veltrask_plot_fan(fit, d, y = d$y)), c(nrow(d), 9))
  out <- veltrask_plot_density(fit, d, rows = c(1, 5), bandwidth = 2)
  expect_equal(dim(out$density), c(2, length(out$y)))
})

test_that("a fit whose loss or trees stop being finite is stopped, naming the learning rate", {
  # The core itself takes any rate; at 1e30 the second tree overflows the
  # predictions (residuals that are not finite get no leaf value, so the trees
  # themselves stay finite).
  set.seed(2)
  x <- matrix(rnorm(200), 100, 2)
  y <- x[, 1] + rnorm(100)
  settings <- list(learning_rate = 1e30)
  diverged <- function(valid_x, valid_y) {
    set.seed(1)
    valid <- if (is.null(valid_x)) native("C_data_matrix", NULL, integer(0), integer(0)) else
      data_handle(valid_x)
    result <- native("C_pgb_fit", data_handle(x), valid, y, valid_y,
                     params_handle(n_rounds = 5, learning_rate = 1e30))
    values <- native("C_model_values", result$model_ptr)
    tryCatch(veltrask:::check_converged(result$loss, values$problem, settings, !is.null(valid_x)),
             error = conditionMessage)
  }
  expect_match(diverged(NULL, double(0)),
               "^the fit diverged: its training loss is not finite from round 2 on\\. The learning rate \\(1e\\+30\\)")
  # With held-out rows only the trees up to the best round are kept, and
  # their losses are finite: early stopping then keeps none of them.
  expect_null(diverged(x[1:20, ], y[1:20]))
  expect_match(diverged(NULL, double(0)), "lower `learning_rate`", fixed = TRUE)
  # Finite losses over trees with a NaN still count as diverged.
  expect_error(veltrask:::check_converged(matrix(1, 3, 2), "node 0 of tree 1 has a leaf weight or value that is not a finite number",
                                          settings, FALSE),
               "its trees hold a number that is not finite (node 0 of tree 1", fixed = TRUE)
  expect_silent(veltrask:::check_converged(matrix(1, 3, 2), "", settings, FALSE))
  # The fastest rate allowed stays finite on a response far from 0.
  set.seed(3)
  fit <- veltrask(x, 1e6 + 1e4 * y, learning_rate = 1, n_rounds = 200, early_stopping = FALSE,
                  min_node_size = 1, max_depth = 6)
  expect_true(all(is.finite(fit$loss)))
  expect_true(all(is.finite(predict(fit, x))))
})

test_that("predicted quantiles are the raw ones put in order by pooling, then rescaled", {
  # Few rows, many levels and a large step: most rows' quantiles cross. The
  # response sits far from 0, so the rescaling shows. Enough rows for two
  # threads to share the walk.
  set.seed(8)
  n <- 5000
  x <- data.frame(a = runif(n), b = rnorm(n))
  y <- 1e5 + 40 * x$a + (1 + 3 * x$a) * rnorm(n)
  fit <- veltrask(x, y, n_quantiles = 19, n_rounds = 40, learning_rate = 0.5, max_depth = 3,
                  min_node_size = 3, early_stopping = FALSE)
  raw <- native("C_pgb_predict", veltrask:::model_pointer(fit), veltrask:::model_features(fit, x))
  expect_gt(mean(rowSums(raw[, -1] < raw[, -19]) > 0), 0.1)
  expect_false(is.null(fit$y_transform))
  reference <- veltrask:::from_model_scale(fit, veltrask:::isotonic_rows(raw))
  unordered <- veltrask:::from_model_scale(fit, raw)
  for (threads in 1:2) {
    expect_identical(unname(predict(fit, x, threads = threads)), reference)
    expect_identical(unname(predict(fit, x, monotone = FALSE, threads = threads)), unordered)
  }
  ordered <- predict(fit, x)
  expect_true(all(ordered[, -1] >= ordered[, -19]))
})
