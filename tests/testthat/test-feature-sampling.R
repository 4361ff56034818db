# A share of the features per tree (`feature_fraction`): which trees split
# on what, that the whole share is the plain fit, and that draws are the same
# on any number of threads and in cross-validation.

sampling_frame <- function(n = 800, seed = 12) {
  set.seed(seed)
  x <- as.data.frame(matrix(runif(n * 6), n, 6, dimnames = list(NULL, paste0("x", 1:6))))
  x$g <- factor(sample(letters[1:5], n, TRUE))
  y <- rowSums(as.matrix(x[1:6]) * rep(1:6, each = n)) + (x$g == "c") + rnorm(n)
  list(x = x, y = y)
}

test_that("every tree splits on its own share of the features; the whole share is the plain fit", {
  p <- sampling_frame()
  fit_with <- function(...) {
    set.seed(2)
    veltrask(p$x, p$y, n_rounds = 25, early_stopping = FALSE, min_node_size = 5, ...)
  }
  plain <- fit_with()
  expect_identical(fit_with(feature_fraction = 1)$bytes, plain$bytes)
  expect_identical(plain$settings$feature_fraction, 1)
  cases <- list(list(fraction = 2 / 7, per_tree = 2), list(fraction = 0.5, per_tree = 4),
                list(fraction = 0.01, per_tree = 1))
  for (case in cases) {
    fit <- fit_with(feature_fraction = case$fraction)
    trees <- veltrask_trees(fit)
    used <- tapply(trees$feature[!trees$leaf], trees$tree[!trees$leaf],
                   function(f) length(unique(f)))
    expect_true(all(used <= case$per_tree), label = format(case$fraction))
    # Different trees draw different features.
    expect_gt(length(unique(trees$feature[!trees$leaf])), case$per_tree)
    expect_identical(fit_with(feature_fraction = case$fraction)$bytes, fit$bytes)
  }
  expect_error(fit_with(feature_fraction = 0), "`feature_fraction` must be greater than 0")
  expect_error(fit_with(colsample_bytree = 0.5), "did you mean `feature_fraction`?", fixed = TRUE)
})

test_that("feature sampling gives the same fit and search on one thread and two", {
  p <- sampling_frame(n = 3000)
  fit <- function(threads) {
    set.seed(7)
    f <- veltrask(p$x, p$y, feature_fraction = 0.5, n_rounds = 40, patience = 5,
                  threads = threads)
    list(bytes = f$bytes, seed = .Random.seed)
  }
  expect_identical(fit(2), fit(1))
  # Folds in turn (one thread) and side by side (two), with and without a
  # leaf budget, which makes the folds take turns on every thread count.
  for (budget in list(Inf, 64)) {
    search <- function(threads) {
      set.seed(8)
      cv <- veltrask_cv(p$x, p$y, folds = 3, feature_fraction = 0.4, n_rounds = 50,
                        patience = 5, leaf_budget = budget, threads = threads)
      list(cv = cv[c("n_trees", "bandwidth", "curve")], seed = .Random.seed)
    }
    expect_identical(search(2), search(1), label = sprintf("leaf_budget = %s", budget))
  }
})
