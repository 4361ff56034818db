# Exact histogram sums in one process: what the setting refuses, and that it
# is kept with the fit and passed on. (That a fit over MPI ranks with it is
# the one-process fit byte for byte is in test-mpi.R.)

exact_table <- function(n = 600) {
  set.seed(3)
  x <- data.frame(a = rnorm(n), b = runif(n), c = factor(sample(letters[1:4], n, TRUE)))
  x$y <- x$a + (x$c == "b") + rnorm(n)
  x
}

test_that("exact sums refuse case weights and anything but TRUE or FALSE", {
  d <- exact_table()
  w <- rep(c(1, 2), length.out = nrow(d))
  quick <- list(n_rounds = 3, early_stopping = FALSE, exact_sums = TRUE)
  refusal <- "`exact_sums = TRUE` works without case weights only"
  expect_error(do.call(veltrask, c(list(d[1:3], d$y, weights = w), quick)), refusal, fixed = TRUE)
  expect_error(do.call(veltrask, c(list(y ~ ., data = d, weights = w), quick)), refusal, fixed = TRUE)
  expect_error(veltrask_cv(d[1:3], d$y, weights = w, exact_sums = TRUE, folds = 2, n_rounds = 3,
                           bandwidth = FALSE), refusal, fixed = TRUE)
  binned <- veltrask_dataset(d[1:3], d$y, weights = w)
  expect_error(do.call(veltrask, c(list(binned), quick)), refusal, fixed = TRUE)
  # Weights that are all equal are no weights.
  expect_s3_class(do.call(veltrask, c(list(d[1:3], d$y, weights = rep(2, nrow(d))), quick)),
                  "veltrask")
  for (bad in list(NA, 1, "yes", c(TRUE, FALSE))) {
    expect_error(veltrask(d[1:3], d$y, n_rounds = 3, exact_sums = bad),
                 "`exact_sums` must be TRUE or FALSE", fixed = TRUE)
  }
})

test_that("exact sums are kept with the fit, passed on by a cross-validation, and fit as well", {
  d <- exact_table(3000)
  test <- exact_table(2000)
  fits <- lapply(c(FALSE, TRUE), function(exact) {
    set.seed(9)
    veltrask(d[1:3], d$y, n_rounds = 40, early_stopping = FALSE, exact_sums = exact)
  })
  expect_identical(vapply(fits, function(f) f$settings$exact_sums, TRUE), c(FALSE, TRUE))
  # The same sample and levels, but sums that round otherwise: other trees,
  # as good.
  expect_false(identical(fits[[1]]$bytes, fits[[2]]$bytes))
  loss <- vapply(fits, function(f) mean(veltrask_pinball(predict(f, test[1:3]), test$y)), 0)
  expect_lt(abs(loss[2] / loss[1] - 1), 0.02)

  set.seed(9)
  cv <- veltrask_cv(d[1:3], d$y, folds = 2, n_rounds = 20, bandwidth = FALSE, exact_sums = TRUE)
  expect_true(cv$settings$exact_sums)
  set.seed(9)
  again <- veltrask(d[1:3], d$y, cv = cv, early_stopping = FALSE)
  expect_true(again$settings$exact_sums)
  set.seed(9)
  direct <- veltrask(d[1:3], d$y, n_rounds = cv$n_trees, early_stopping = FALSE, exact_sums = TRUE)
  expect_identical(again$bytes, direct$bytes)
})
