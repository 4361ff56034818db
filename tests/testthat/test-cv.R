test_that("cross-validation is reproducible and fold ids may be any labels", {
  d <- toy_frame(90)
  set.seed(3)
  a <- veltrask_cv(y ~ x + f, data = d, folds = 3, n_rounds = 40, min_node_size = 5)
  set.seed(3)
  b <- veltrask_cv(y ~ x + f, data = d, folds = 3, n_rounds = 40, min_node_size = 5)
  expect_identical(a[c("n_trees", "bandwidth", "folds")], b[c("n_trees", "bandwidth", "folds")])
  expect_equal(sort(tabulate(a$folds)), c(30, 30, 30))
  expect_true(a$n_trees >= 1 && a$n_trees <= 40)
  expect_true(a$bandwidth >= a$bandwidth_range[1] && a$bandwidth <= a$bandwidth_range[2])

  labels <- c("north", "south", "west")[a$folds]
  set.seed(9)
  by_label <- veltrask_cv(d[c("x", "f")], d$y, folds = labels, n_rounds = 40, min_node_size = 5)
  set.seed(9)
  by_id <- veltrask_cv(d[c("x", "f")], d$y, folds = a$folds, n_rounds = 40, min_node_size = 5)
  expect_identical(by_label$folds, a$folds)
  expect_identical(by_label[c("n_trees", "bandwidth")], by_id[c("n_trees", "bandwidth")])
})

test_that("the default bandwidth interval follows the spread of y", {
  d <- toy_frame(60)
  set.seed(1)
  cv <- veltrask_cv(y ~ x, data = d, folds = 3, n_rounds = 5, min_node_size = 5)
  s <- min(sd(d$y), IQR(d$y) / 1.349)
  expect_equal(cv$bandwidth_range, c(0.01, 1) * s)
  set.seed(1)
  plain <- veltrask_cv(y ~ x, data = d, folds = 3, n_rounds = 5, min_node_size = 5,
                       bandwidth = FALSE)
  expect_null(plain$bandwidth)
  expect_identical(plain$n_trees, cv$n_trees)  # same score for the number of trees
})

test_that("a final fit takes the chosen trees, settings and bandwidth from the cross-validation", {
  d <- toy_frame(90)
  set.seed(5)
  cv <- veltrask_cv(y ~ x + f, data = d, folds = 3, score = "likelihood", n_rounds = 30,
                    min_node_size = 5, max_depth = 2)
  fit <- veltrask(y ~ x + f, data = d, cv = cv)
  expect_equal(fit$n_trees, cv$n_trees)
  expect_equal(fit$settings$max_depth, 2)
  expect_equal(fit$settings$min_node_size, 5)
  expect_equal(fit$bandwidth, cv$bandwidth)
  grid <- seq(-20, 70, by = 0.5)
  # The cross-validated bandwidth smooths densities only when asked for.
  smoothed <- predict(fit, d[1:3, ], type = "density", y = grid, bandwidth = fit$bandwidth,
                      calibrated = FALSE)
  raw <- unname(predict(fit, d[1:3, ], calibrated = FALSE))
  expect_equal(unname(smoothed), .Call(predict_cde_pgb_cpp, raw,
                                       fit$targets, grid, cv$bandwidth) * (fit$targets[9] - fit$targets[1]) +
                 tail_density(raw, fit$targets,
                              matrix(grid, 3, length(grid), byrow = TRUE), cv$bandwidth),
               tolerance = 1e-12)
  expect_false(isTRUE(all.equal(predict(fit, d[1:3, ], type = "density", y = grid, calibrated = FALSE),
                                smoothed)))
  expect_output(print(summary(fit)), "Cross-validated \\(likelihood, 3 folds\\)")

  override <- veltrask(y ~ x + f, data = d, cv = cv, n_rounds = 3, max_depth = 1)
  expect_equal(override$n_trees, 3)
  expect_equal(override$settings$max_depth, 1)
  expect_equal(override$settings$min_node_size, 5)
})

test_that("scaling the response by a power of two scales the model exactly", {
  # The cross-validation relies on this when it rescales y for the bandwidth search.
  d <- toy_frame(80)
  set.seed(8)
  a <- veltrask(d[c("x", "f")], d$y, n_rounds = 20, min_node_size = 5)
  set.seed(8)
  b <- veltrask(d[c("x", "f")], d$y * 8, n_rounds = 20, min_node_size = 5)
  expect_identical(predict(b, d, monotone = FALSE), 8 * predict(a, d, monotone = FALSE))
  expect_identical(b$loss, 8 * a$loss)
})

test_that("a search in which no round runs chooses no trees and no bandwidth", {
  d <- toy_frame(30)
  set.seed(1)
  expect_warning(cv <- veltrask_cv(y ~ x, data = d, n_rounds = 0), "no bandwidth was chosen")
  expect_equal(cv$n_trees, 0)
  expect_null(cv$bandwidth)
  fit <- veltrask(y ~ x, data = d, cv = cv)
  expect_equal(fit$n_trees, 0)
  # Its distribution needs no bandwidth.
  expect_true(all(is.finite(predict(fit, d, type = "density", y = 1))))
})
