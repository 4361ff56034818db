# A binned dataset gives exactly what the data it was made from gives, and
# keeps its columns in few bytes.

# Every kind of column, missing values, a shifted and an integer column, a
# level the second half lacks.
dataset_frame <- function(n, seed) {
  set.seed(seed)
  d <- data.frame(
    x = runif(n), z = rnorm(n), count = sample.int(40L, n, replace = TRUE),
    f = factor(sample(letters[1:6], n, TRUE)), ch = sample(c("u", "v", "w"), n, TRUE),
    lg = runif(n) < 0.3, day = as.Date("2020-01-01") + sample.int(300, n, TRUE),
    big = 1e9 + round(runif(n) * 1e4), few = round(runif(n) * 4) / 4, stringsAsFactors = FALSE)
  d$z[runif(n) < 0.1] <- NA
  d$f[runif(n) < 0.05] <- NA
  d$y <- 4 * d$x + as.integer(d$f) %% 3 + d$count / 20 + (d$ch == "u") + rexp(n)
  d$y[is.na(d$y)] <- 0
  d
}

# What a fit gives: its model, losses, tails, how it stopped, its support and
# calibration, and its predictions of `new`.
fit_outputs <- function(fit, new) {
  list(bytes = fit$bytes, loss = fit$loss, tails = c(fit$tail_index, fit$tail_beyond),
       n_trees = fit$n_trees, stopping = fit$stopping, support = fit$support,
       calibration = fit$calibration, quantiles = unname(predict(fit, new)),
       seed = .Random.seed)
}

test_that("a binned dataset fits, searches and calibrates as the data it came from", {
  d <- dataset_frame(1500, 1)
  new <- dataset_frame(200, 2)
  w <- runif(nrow(d))
  w[1:40] <- 0
  x <- data.matrix(d[c("x", "z", "count", "big")])
  ds <- veltrask_dataset(y ~ ., data = d)
  cases <- list(
    # Trees chosen and calibrated by the folds' out-of-fold rows (the default
    # at this size), grown again on every row.
    list(quote(veltrask(y ~ ., data = d, n_rounds = 40)), quote(veltrask(ds, n_rounds = 40))),
    # Held-out rows, cross-fitted in halves for the calibration.
    list(quote(veltrask(y ~ ., data = d, early_stopping = "holdout", n_rounds = 40)),
         quote(veltrask(ds, early_stopping = "holdout", n_rounds = 40))),
    # Point masses found from the dataset's responses.
    list(quote(veltrask(x[, c("x", "z", "big")], d$count, n_rounds = 30)),
         quote(veltrask(veltrask_dataset(x[, c("x", "z", "big")], d$count), n_rounds = 30))),
    list(quote(veltrask(y ~ ., data = d, early_stopping = FALSE, n_rounds = 15, threads = 2)),
         quote(veltrask(ds, early_stopping = FALSE, n_rounds = 15, threads = 2))),
    list(quote(veltrask(y ~ ., data = d, weights = w, n_rounds = 30, leaf_budget = 50)),
         quote(veltrask(veltrask_dataset(y ~ ., data = d, weights = w), n_rounds = 30,
                        leaf_budget = 50))),
    list(quote(veltrask(x, d$y, n_rounds = 30)),
         quote(veltrask(veltrask_dataset(x, d$y), n_rounds = 30))),
    list(quote(veltrask(y ~ ., data = d, valid = new, n_rounds = 30)),
         quote(veltrask(ds, valid = veltrask_dataset(new, reference = ds), n_rounds = 30)))
  )
  fits <- list()
  for (case in cases) {
    set.seed(3)
    from_frame <- eval(case[[1]])
    set.seed(3)
    from_dataset <- eval(case[[2]])
    expect_identical(fit_outputs(from_dataset, new), fit_outputs(from_frame, new),
                     info = deparse(case[[2]]))
    fits <- c(fits, list(from_dataset))
  }
  # The cases took the paths they were meant to, calibrated where they could.
  expect_identical(vapply(fits, function(f) f$stopping$method, ""),
                   c("folds", "holdout", "folds", "fixed", "folds", "folds", "valid"))
  expect_identical(vapply(fits, function(f) f$calibration$source %||% "none", ""),
                   c("out-of-fold", "held-out", "out-of-fold", "none", "out-of-fold",
                     "out-of-fold", "validation"))
  expect_false(is.null(fits[[3]]$support))

  # A cross-validation over the dataset's rows, side by side on two threads.
  for (score in c("loss", "likelihood")) {
    set.seed(4)
    a <- veltrask_cv(y ~ ., data = d, folds = 3, n_rounds = 20, score = score, threads = 2)
    seed_a <- .Random.seed
    set.seed(4)
    b <- veltrask_cv(ds, folds = 3, n_rounds = 20, score = score, threads = 2)
    expect_identical(b[c("n_trees", "bandwidth", "curve", "folds")],
                     a[c("n_trees", "bandwidth", "curve", "folds")], info = score)
    expect_identical(.Random.seed, seed_a, info = score)
  }

  # Calibration and prediction of rows coded by the fit's encoding; the
  # dataset brings its responses.
  set.seed(5)
  fit <- veltrask(ds, n_rounds = 20)
  test <- veltrask_dataset(new, reference = fit)
  expect_identical(unname(predict(fit, test, type = "cdf", y = new$y, paired = TRUE)),
                   unname(predict(fit, new, type = "cdf", y = new$y, paired = TRUE)))
  expect_identical(veltrask_calibrate(fit, test)$calibration,
                   veltrask_calibrate(fit, new)$calibration)
  # Rows taken from a dataset predict as the same rows of the data.
  expect_identical(unname(predict(fit, ds[c(300:101, 5), ])), unname(predict(fit, d[c(300:101, 5), ])))
})

test_that("a dataset keeps each column in the fewest bytes that hold every value", {
  n <- 700
  set.seed(6)
  d <- data.frame(few = sample(c(0.5, 1.5, NA), n, TRUE), many = rnorm(n),
                  zeros = sample(c(0, -0, 2, -2), n, TRUE), f = factor(sample(letters, n, TRUE)),
                  wide = factor(sample(sprintf("l%03d", 1:300), n, TRUE)))
  d$y <- d$many + rnorm(n)
  ds <- veltrask_dataset(y ~ ., data = d)
  kinds <- vapply(ds$columns, `[[`, 0L, "kind")
  # 1-byte ranks, 2-byte ranks, floats (both zeros), 1-byte and 2-byte levels.
  expect_identical(unname(kinds), c(1L, 2L, 3L, 4L, 5L))
  expect_identical(lengths(lapply(ds$columns, `[[`, "codes")), as.integer(c(n, 2 * n, 4 * n, n, 2 * n)),
                   ignore_attr = TRUE)
  expect_identical(dim(ds), c(700L, 5L))
  expect_output(print(ds), "700 rows, 5 features \\(1 in 1-byte ranks, 1 in 2-byte ranks, 1 in 4-byte values")
  # Every value comes back as the trees read it, the zeros' signs included.
  set.seed(7)
  fit <- veltrask(ds, n_rounds = 10)
  expect_identical(predict(fit, ds), unname(predict(fit, d)), ignore_attr = TRUE)
  # A saved dataset reads back whole and fits the same.
  path <- tempfile(fileext = ".rds")
  saveRDS(ds, path)
  set.seed(7)
  expect_identical(veltrask(readRDS(path), n_rounds = 10)$bytes, fit$bytes)
})

test_that("datasets are refused where they cannot stand for the data", {
  d <- dataset_frame(300, 8)
  ds <- veltrask_dataset(y ~ ., data = d)
  own <- veltrask_dataset(y ~ ., data = d[1:100, ])
  fit <- veltrask(ds, n_rounds = 5)
  bare <- veltrask_dataset(d[c("x", "z")])
  expect_error(predict(fit, own), "encoding of its own; make it with `reference =`")
  expect_error(veltrask(ds, valid = own), "encoding of its own")
  expect_error(veltrask(bare), "holds no responses")
  expect_error(veltrask(ds, d$y), "takes its settings by name")
  expect_error(veltrask(ds, weights = rep(1, 300)), "given when it is made")
  expect_error(veltrask_calibrate(fit, veltrask_dataset(d[c(names(d)[1:9])], reference = fit)),
               "without responses")
  expect_error(veltrask_dataset(ds), "already a binned dataset")
  expect_error(veltrask_dataset(d, reference = list()), "`reference` must be NULL, a binned dataset or a veltrask fit")
  expect_error(ds[, 1], "subset by rows only")
  # A damaged column is refused, not read out of bounds.
  broken <- ds
  broken$columns$x$codes[1] <- as.raw(255)
  if (broken$columns$x$kind == 2L) broken$columns$x$codes[2] <- as.raw(255)
  expect_error(predict(fit, broken), "holds a rank beyond its values")
})
