# Fits on a small smooth problem with noise: y = sin(x1) + x2 / 2 + noise.
fit_data <- function(n = 60, seed = 7) {
  set.seed(seed)
  x <- cbind(runif(n, 0, 6), rnorm(n))
  list(x = x, y = sin(x[, 1]) + x[, 2] / 2 + rnorm(n, sd = 0.3))
}

no_valid <- function() native("C_data_matrix", NULL, NULL, NULL)

fit_native <- function(x, y, x_valid = NULL, y_valid = NULL, ...) {
  valid <- if (is.null(x_valid)) no_valid() else data_handle(x_valid)
  native("C_pgb_fit", data_handle(x), valid, y, y_valid, params_handle(...))
}

predict_native <- function(fit, x) native("C_pgb_predict", fit$model_ptr, x)

pinball <- function(y, q, tau) mean(ifelse(y - q < 0, (y - q) * (tau - 1), (y - q) * tau))

test_that("a fit returns the loss matrix, the model handle and the levels", {
  d <- fit_data()
  fit <- fit_native(d$x, d$y, n_targets = 3, n_rounds = 7)
  expect_named(fit, c("loss", "model_ptr", "targets"))
  expect_identical(dim(fit$loss), c(3L, 7L))
  expect_type(fit$model_ptr, "externalptr")
  expect_identical(fit$targets, c(0.25, 0.5, 0.75))
  # The levels are floats widened to double.
  expect_identical(fit_native(d$x, d$y, n_targets = 4, n_rounds = 1)$targets,
                   c(0.20000000298023224, 0.40000000596046448, 0.60000002384185791,
                     0.80000001192092896))
  # Training loss goes down as trees are added.
  total <- colSums(fit$loss)
  expect_lt(total[7], total[1])
})

test_that("the same seed gives the same fit and leaves R's generator in the same state", {
  d <- fit_data()
  run <- function() {
    set.seed(42)
    fit <- fit_native(d$x, d$y, n_rounds = 15, sample_fraction = 0.7, max_bins = 8)
    list(loss = fit$loss, pred = predict_native(fit, d$x), after = runif(1))
  }
  first <- run()
  expect_identical(run(), first)
  set.seed(43)
  other <- fit_native(d$x, d$y, n_rounds = 15, sample_fraction = 0.7, max_bins = 8)
  expect_false(identical(other$loss, first$loss))
})

test_that("predictions do not depend on how the rows are split over calls", {
  d <- fit_data()
  fit <- fit_native(d$x, d$y, n_rounds = 20)
  all <- predict_native(fit, d$x)
  expect_identical(dim(all), c(60L, 3L))
  parts <- rbind(predict_native(fit, d$x[1:17, , drop = FALSE]),
                 predict_native(fit, d$x[18:18, , drop = FALSE]),
                 predict_native(fit, d$x[19:60, , drop = FALSE]))
  expect_identical(parts, all)
  expect_identical(dim(predict_native(fit, d$x[0, , drop = FALSE])), c(0L, 3L))
  # Extra columns are allowed; only the trained ones are read.
  expect_identical(predict_native(fit, cbind(d$x, 99)), all)
})

test_that("predicting the training rows reproduces the training predictions", {
  d <- fit_data()
  set.seed(3)
  fit <- fit_native(d$x, d$y, n_targets = 3, n_rounds = 25, sample_fraction = 1)
  pred <- predict_native(fit, d$x)
  # The last loss column is the float pinball loss of the training
  # predictions; prediction sums in double, so they agree up to rounding.
  y <- as.double(d$y)
  for (k in 1:3) {
    expect_equal(pinball(y, pred[, k], fit$targets[k]), fit$loss[k, 25], tolerance = 1e-5)
  }
})

test_that("no rounds give no trees and the type-7 quantiles of the responses", {
  d <- fit_data()
  set.seed(5)
  seed_before <- .Random.seed
  fit <- fit_native(d$x, d$y, n_targets = 4, n_rounds = 0)
  expect_identical(.Random.seed, seed_before)  # nothing drawn
  expect_identical(dim(fit$loss), c(4L, 0L))
  pred <- predict_native(fit, d$x[1:5, ])
  base <- quantile(d$y, fit$targets, type = 7, names = FALSE)
  for (k in 1:4) {
    expect_identical(unique(pred[, k]), pred[1, k])
    expect_equal(pred[1, k], base[k], tolerance = 1e-6)
  }
})

test_that("validation data choose the trees kept by the early-stopping rule", {
  d <- fit_data(n = 80)
  tr <- 1:50
  va <- 51:80
  # Returns the fit and R's generator state after it, which tells how many
  # rounds ran (every round draws from it).
  fit_valid <- function(n_rounds, patience) {
    set.seed(11)
    fit <- fit_native(d$x[tr, ], d$y[tr], d$x[va, ], d$y[va], n_rounds = n_rounds,
                      patience = patience, learning_rate = 0.3, max_depth = 4)
    list(fit = fit, seed = .Random.seed)
  }
  # Without stopping, r rounds keep the trees up to the best round so far.
  kept <- vapply(1:20, function(r) ncol(fit_valid(r, 1000)$fit$loss), 1L)
  expect_true(all(kept <= 1:20) && !is.unsorted(kept))

  # Patience p stops after the first round r (counted from 1) that lies p
  # rounds past the best one, and keeps the trees up to the best round.
  for (p in 1:3) {
    r <- which(1:20 - kept >= p)[1]
    expect_false(is.na(r))  # the fixture overfits soon enough
    stopped <- fit_valid(100, p)
    unstopped <- fit_valid(r, 1000)
    expect_identical(stopped$seed, unstopped$seed)  # exactly r rounds ran
    expect_false(identical(stopped$seed, fit_valid(r + 1, 1000)$seed))
    expect_identical(stopped$fit$loss, unstopped$fit$loss)
    expect_identical(ncol(stopped$fit$loss), kept[r])
    expect_identical(predict_native(stopped$fit, d$x), predict_native(unstopped$fit, d$x))
  }
  # The returned columns are the validation losses up to the best total.
  loss <- fit_valid(20, 1000)$fit$loss
  expect_identical(which.min(colSums(loss)), ncol(loss))
  expect_identical(ncol(fit_valid(60, 0)$fit$loss), 1L)
  # Without validation data every round is kept, whatever the patience.
  set.seed(11)
  expect_identical(ncol(fit_native(d$x[tr, ], d$y[tr], n_rounds = 9, patience = 0)$loss), 9L)
})

test_that("a validation matrix without rows keeps the first tree", {
  d <- fit_data()
  fit <- fit_native(d$x, d$y, d$x[0, ], numeric(0), n_rounds = 10, patience = 2)
  expect_identical(dim(fit$loss), c(3L, 1L))
  expect_true(all(is.nan(fit$loss)))
})

test_that("an empty sample stops the fit with the sample error", {
  d <- fit_data()
  for (case in list(list(x = d$x, y = d$y, sample_fraction = 0),
                    list(x = d$x, y = d$y, sample_fraction = -1),
                    list(x = d$x[0, ], y = numeric(0), sample_fraction = 1))) {
    err <- tryCatch(fit_native(case$x, case$y, sample_fraction = case$sample_fraction),
                    error = identity)
    expect_s3_class(err, "error")
    expect_identical(conditionMessage(err), "Not enough inbag data.")
  }
})

test_that("responses the model cannot train on are rejected", {
  d <- fit_data(n = 10)
  y <- d$y
  cases <- list(
    list(replace(y, 3, NA), "`y_train` must hold finite responses; element 3 is NA"),
    list(replace(y, 4, NaN), "element 4 is NaN"),
    list(replace(y, 1, -Inf), "element 1 is infinite"),
    list(replace(y, 10, 1e39), "element 10 is too large for single precision"),
    list(y[1:9], "`y_train` has 9 values but its data matrix has 10 rows"),
    list(as.integer(round(y)), "`y_train` must be a double vector"),
    list(NULL, "`y_train` must be a double vector")
  )
  for (case in cases) {
    expect_error(fit_native(d$x, case[[1]]), case[[2]], fixed = TRUE)
  }
  xv <- d$x[1:4, ]
  valid_cases <- list(
    list(xv, c(1, 2, NA, 4), "`y_valid` must hold finite responses; element 3 is NA"),
    list(xv, c(1, 2, 3), "`y_valid` has 3 values but its data matrix has 4 rows"),
    list(xv, NULL, "`y_valid` must be a double vector"),
    list(xv[, 1, drop = FALSE], c(1, 2, 3, 4),
         "`valid_ptr` has 1 columns but the training data have 2")
  )
  for (case in valid_cases) {
    expect_error(fit_native(d$x, y, case[[1]], case[[2]]), case[[3]], fixed = TRUE)
  }
  # Longer responses are fine (the first rows are read); without validation
  # data the validation response is not read at all.
  expect_type(fit_native(d$x, c(y, NA), n_rounds = 1), "list")
  expect_type(fit_native(d$x, y, NULL, "ignored", n_rounds = 1), "list")
})

test_that("prediction rejects matrices the model cannot read", {
  d <- fit_data(n = 10)
  fit <- fit_native(d$x, d$y, n_rounds = 2)
  cases <- list(
    list(matrix(1L, 2, 2), "`X` must be a double matrix"),
    list(c(1, 2), "`X` must be a matrix (with two dimensions)"),
    list(as.data.frame(d$x), "`X` must be a double matrix"),
    list(d$x[, 1, drop = FALSE], "`X` has 1 columns but the model was trained on 2")
  )
  for (case in cases) expect_error(predict_native(fit, case[[1]]), case[[2]], fixed = TRUE)
})

test_that("handles of the wrong kind or without a record are refused", {
  d <- fit_data(n = 10)
  p <- params_handle(n_rounds = 1)
  h <- data_handle(d$x)
  fit <- native("C_pgb_fit", h, no_valid(), d$y, NULL, p)
  expect_error(native("C_pgb_predict", p, d$x), "`model_ptr` must be a veltrask model handle",
               fixed = TRUE)
  expect_error(native("C_pgb_fit", fit$model_ptr, no_valid(), d$y, NULL, p),
               "`train_ptr` must be a veltrask data-matrix handle", fixed = TRUE)
  expect_error(native("C_pgb_fit", h, p, d$y, NULL, p),
               "`valid_ptr` must be a veltrask data-matrix handle", fixed = TRUE)
  expect_error(native("C_pgb_fit", h, no_valid(), d$y, NULL, h),
               "`params_ptr` must be a veltrask parameter handle", fixed = TRUE)

  file <- tempfile(fileext = ".rds")
  on.exit(unlink(file))
  saveRDS(fit, file)
  restored <- readRDS(file)
  expect_error(native("C_pgb_predict", restored$model_ptr, d$x),
               "`model_ptr` is a model handle that is no longer valid", fixed = TRUE)
})

test_that("a data-matrix handle keeps its matrix alive", {
  d <- fit_data()
  h <- local({
    x <- d$x + 0  # a copy only the handle refers to
    data_handle(x)
  })
  for (i in 1:3) gc()
  garbage <- lapply(1:200, function(i) runif(500))  # reuse of freed memory
  set.seed(9)
  kept <- native("C_pgb_fit", h, no_valid(), d$y, NULL, params_handle(n_rounds = 10))
  set.seed(9)
  fresh <- fit_native(d$x, d$y, n_rounds = 10)
  expect_identical(kept$loss, fresh$loss)
  expect_identical(predict_native(kept, d$x), predict_native(fresh, d$x))
})

test_that("categorical columns and missing values train and predict", {
  set.seed(2)
  n <- 90
  code <- sample(1:3, n, replace = TRUE)
  num <- rnorm(n)
  num[sample(n, 10)] <- NA
  x <- cbind(code, num)
  y <- c(-5, 0, 5)[code] + rnorm(n, sd = 0.1)
  fit <- native("C_pgb_fit", data_handle(x, c(1, 0), c(3, 0)), no_valid(), y, NULL,
                params_handle(n_targets = 1, n_rounds = 40, learning_rate = 0.5,
                              min_node_size = 3))
  pred <- predict_native(fit, cbind(c(1, 2, 3, NA), c(NA, 0, 0, 0)))
  expect_equal(pred[1:3, 1], c(-5, 0, 5), tolerance = 0.1)
  expect_false(anyNA(pred))
})
