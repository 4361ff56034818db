# Small noisy regression problem shared by the tests below.
best_iter_fixture <- function(n = 60, seed = 11) {
  set.seed(seed)
  x <- matrix(runif(n * 2), n, 2)
  list(x = x, y = x[, 1] * 3 + rnorm(n, sd = 0.3), folds = rep_len(1:3, n))
}

# The float nearest to x, as a double.
as_float <- function(x) readBin(writeBin(x, raw(), size = 4), "double", size = 4, n = length(x))

best_iter <- function(fx, mode = 1, h_min = 0.05, h_max = 2, folds = fx$folds, seed = 5, ...) {
  set.seed(seed)
  native("C_pgb_best_iter", data_handle(fx$x), fx$y, as.integer(folds), params_handle(...),
         mode, h_min, h_max)
}

test_that("the result is a named list of ntrees and h", {
  fx <- best_iter_fixture()
  res <- best_iter(fx, mode = 2, n_rounds = 4)
  expect_named(res, c("ntrees", "h"))
  expect_type(res$ntrees, "integer")
  expect_type(res$h, "double")
  expect_identical(best_iter(fx, mode = 1, n_rounds = 4)$h, 0)
  expect_identical(best_iter(fx, mode = NA, n_rounds = 4)$h, 0)
})

test_that("round limits hold in every mode", {
  fx <- best_iter_fixture()
  for (mode in c(0, 1, 2, 3, 5)) {
    expect_identical(best_iter(fx, mode = mode, n_rounds = 0), list(ntrees = 0L, h = 0), info = mode)
    expect_identical(best_iter(fx, mode = mode, n_rounds = 5, patience = 0)$ntrees, 1L, info = mode)
    expect_identical(best_iter(fx, mode = mode, n_rounds = 5, patience = -2)$ntrees, 1L, info = mode)
    for (n_rounds in c(1, 3, 8)) {
      res <- best_iter(fx, mode = mode, n_rounds = n_rounds, patience = 100)
      expect_gte(res$ntrees, 1L)
      expect_lte(res$ntrees, n_rounds)
    }
  }
})

test_that("the bandwidth stays in range where it is searched and h_min = h_max pins it", {
  fx <- best_iter_fixture()
  for (mode in c(2, 3)) {
    res <- best_iter(fx, mode = mode, n_rounds = 6, h_min = 0.1, h_max = 1.5)
    expect_gt(res$h, 0.1)
    expect_lt(res$h, 1.5)
    pinned <- best_iter(fx, mode = mode, n_rounds = 6, h_min = 0.4, h_max = 0.4)
    expect_identical(pinned$h, as.double(as_float(0.4)))
  }
  # Mode 3 scores rounds by loss, like mode 1; only the bandwidth differs.
  expect_identical(best_iter(fx, mode = 3, n_rounds = 10, patience = 2)$ntrees,
                   best_iter(fx, mode = 1, n_rounds = 10, patience = 2)$ntrees)
  # NaN bounds are allowed where no ordering is needed: mode 3 reports NaN.
  expect_true(is.nan(best_iter(fx, mode = 3, n_rounds = 3, h_min = NaN)$h))
  expect_identical(best_iter(fx, mode = 2, n_rounds = 3, h_min = NaN)$ntrees, 1L)
})

test_that("a single level gives NaN scores and the search still ends", {
  fx <- best_iter_fixture()
  res <- best_iter(fx, mode = 2, n_rounds = 5, patience = 2, n_targets = 1)
  expect_identical(res$ntrees, 1L)
})

test_that("results are reproducible under set.seed and advance the generator", {
  fx <- best_iter_fixture()
  for (mode in c(1, 2, 3)) {
    a <- best_iter(fx, mode = mode, n_rounds = 6, seed = 9, sample_fraction = 0.7)
    b <- best_iter(fx, mode = mode, n_rounds = 6, seed = 9, sample_fraction = 0.7)
    expect_identical(a, b)
  }
  set.seed(9)
  before <- .Random.seed
  native("C_pgb_best_iter", data_handle(fx$x), fx$y, fx$folds, params_handle(n_rounds = 2), 1, 0, 1)
  expect_false(identical(.Random.seed, before))
})

test_that("rows with fold id 0, negative or NA train every fold and validate none", {
  fx <- best_iter_fixture()
  outside <- c(2, 9, 17, 30)
  results <- lapply(list(0L, -4L, NA_integer_), function(id) {
    folds <- fx$folds
    folds[outside] <- id
    best_iter(fx, mode = 2, n_rounds = 6, folds = folds)
  })
  expect_identical(results[[2]], results[[1]])
  expect_identical(results[[3]], results[[1]])
  # With one fold, only such rows are left to train on: without them there
  # is nothing to sample.
  one_fold <- ifelse(seq_along(fx$y) %% 4 == 0, 0L, 1L)
  expect_gte(best_iter(fx, n_rounds = 3, patience = 10, folds = one_fold)$ntrees, 1L)
  expect_error(best_iter(fx, n_rounds = 3, folds = rep(1L, length(fx$y))), "Not enough inbag data.",
               fixed = TRUE)
})

test_that("an error inside a round leaves the generator state alone", {
  fx <- best_iter_fixture()
  set.seed(4)
  before <- .Random.seed
  expect_error(native("C_pgb_best_iter", data_handle(fx$x), fx$y, fx$folds,
                      params_handle(sample_fraction = 0), 1, 0, 1), "Not enough inbag data.")
  expect_identical(.Random.seed, before)
})

test_that("a damaged generator state stops a fit or a search with R's own message", {
  fx <- best_iter_fixture()
  d <- data_handle(fx$x)
  none <- native("C_data_matrix", NULL, NULL, NULL)
  p <- params_handle(n_rounds = 2)
  calls <- list(fit = function() native("C_pgb_fit", d, none, fx$y, NULL, p),
                search = function() native("C_pgb_best_iter", d, fx$y, fx$folds, p, 1, 0, 1))
  on.exit(set.seed(NULL))
  for (name in names(calls)) {
    assign(".Random.seed", c(10403L, 1L), envir = globalenv())
    expect_error(calls[[name]](), "'.Random.seed' has wrong length", fixed = TRUE, info = name)
    expect_identical(get(".Random.seed", envir = globalenv()), c(10403L, 1L), info = name)
  }
})

test_that("arguments the search cannot use are rejected", {
  fx <- best_iter_fixture(n = 6)
  d <- data_handle(fx$x)
  p <- params_handle(n_rounds = 2)
  folds <- c(1L, 2L, 1L, 2L, 1L, 2L)
  cases <- list(
    list(d, fx$y, c(1, 2, 1, 2, 1, 2), p, 1, 0, 1, "`folds` must be an integer vector"),
    list(d, fx$y, folds[1:5], p, 1, 0, 1, "one fold id per data row (6), not 5"),
    list(d, fx$y, c(0L, 0L, -1L, NA, 0L, 0L), p, 1, 0, 1, "the largest is 0"),
    list(d, fx$y, rep(NA_integer_, 6), p, 1, 0, 1, "not only NA"),
    list(d, fx$y, c(1L, 3L, 1L, 3L, 1L, 3L), p, 1, 0, 1, "fold 2 has no rows"),
    list(d, fx$y, c(1L, 2L, 1L, 2L, 1L, 99L), p, 1, 0, 1, "fold 3 has no rows"),
    list(d, as.integer(round(fx$y)), folds, p, 1, 0, 1, "`y` must be a double vector"),
    list(d, fx$y[1:5], folds, p, 1, 0, 1, "`y` has 5 values but its data matrix has 6 rows"),
    list(d, replace(fx$y, 3, NA), folds, p, 1, 0, 1, "element 3 is NA"),
    list(d, replace(fx$y, 2, Inf), folds, p, 1, 0, 1, "element 2 is infinite"),
    list(d, replace(fx$y, 2, 1e300), folds, p, 1, 0, 1, "too large for single precision"),
    list(d, fx$y, folds, p, 2, 1, 0.5, "`h_max` (0.5) must not be below `h_min` (1)"),
    list(d, fx$y, folds, p, 3, 1, 0.5, "must not be below"),
    list(d, fx$y, folds, p, 7, 1, 0.5, "must not be below"),
    list(data_handle(matrix(0, 0, 2)), numeric(0), integer(0), p, 1, 0, 1, "at least one row"),
    list(native("C_data_matrix", NULL, NULL, NULL), numeric(0), integer(0), p, 1, 0, 1,
         "at least one row"),
    list(p, fx$y, folds, p, 1, 0, 1, "`data_ptr` must be a veltrask data-matrix handle"),
    list(d, fx$y, folds, d, 1, 0, 1, "`params_ptr` must be a veltrask parameter handle")
  )
  for (case in cases) {
    expect_error(do.call(native, c(list("C_pgb_best_iter"), case[1:7])), case[[8]], fixed = TRUE)
  }
  # Mode 1 needs no ordered interval.
  expect_silent(native("C_pgb_best_iter", d, fx$y, folds, p, 1, 1, 0.5))
})
