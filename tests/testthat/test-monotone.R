# Monotone constraints: predictions that follow them at every level, the
# ways of naming them and what is refused, and how they travel with a fit and
# through cross-validation.

# A response that rises with `a` on the whole but dips where sin(7a) falls,
# falls with `b`, and depends on an ordered factor, a free factor and a
# feature with missing values.
monotone_frame <- function(n = 1500, seed = 21) {
  set.seed(seed)
  d <- data.frame(a = runif(n), b = runif(n), m = runif(n),
                  o = factor(sample(c("low", "mid", "high"), n, TRUE),
                             levels = c("low", "mid", "high"), ordered = TRUE),
                  g = factor(sample(letters[1:4], n, TRUE)))
  d$m[sample(n, n / 10)] <- NA
  d$y <- 2 * d$a - 0.8 * sin(7 * d$a) - d$b + as.integer(d$o) + (d$g == "b") +
    ifelse(is.na(d$m), 0, d$m) + rnorm(n, sd = 0.3 + d$a)
  d
}

# Whether every column of `values` (rows along a grid of the feature) moves
# in `direction`, ties allowed, or steps back by at most `slack`.
follows <- function(values, direction, slack = 0) {
  steps <- diff(as.matrix(values))
  all(direction * steps >= -slack)
}

test_that("predictions follow the constraints at every level, on random rows", {
  d <- monotone_frame()
  constraints <- c(a = 1, b = -1, o = 1)
  cases <- list(
    list(),
    list(weights = rep(c(1, 3), length.out = nrow(d))),
    list(leaf_budget = 200, max_depth = 5),
    list(feature_fraction = 0.6, sample_fraction = 0.5)
  )
  set.seed(8)
  rows <- d[sample(nrow(d), 25), ]
  grids <- list(a = seq(-0.1, 1.1, length.out = 61), b = seq(0, 1, length.out = 41),
                o = factor(c("low", "mid", "high"), levels = levels(d$o), ordered = TRUE))
  for (case in cases) {
    set.seed(3)
    # Uncalibrated: a calibrated fit's quantiles between tied fitted
    # quantiles follow the tie's spread, whose slope depends on the row's
    # calibrated tails (see the calibration's tests).
    fit <- do.call(veltrask, c(list(y ~ ., data = d, monotone_constraints = constraints,
                                    calibrate = FALSE), case))
    label <- if (length(case) == 0) "plain" else names(case)[1]
    expect_gt(fit$n_trees, 10)
    for (feature in names(grids)) {
      direction <- constraints[[feature]]
      grid <- grids[[feature]]
      for (i in seq_len(nrow(rows))) {
        along <- rows[rep(i, length(grid)), ]
        along[[feature]] <- grid
        raw <- predict(fit, along, monotone = FALSE)
        q <- predict(fit, along)
        inner <- predict(fit, along, quantiles = c(0.15, 0.5, 0.85))
        interval <- predict(fit, along, type = "interval", level = 0.6)
        # The distribution function, compared between neighbouring rows of
        # the grid at responses between both rows' outer fitted quantiles
        # (beyond them lie the tails, which scale with each row's end
        # segments).
        y <- stats::quantile(q, c(0.1, 0.4, 0.6, 0.9), names = FALSE)
        cdf <- predict(fit, along, type = "cdf", y = y)
        inside <- outer(q[, 1], y, "<=") & outer(q[, ncol(q)], y, ">=")
        both <- inside[-1, , drop = FALSE] & inside[-nrow(inside), , drop = FALSE]
        # Quantiles read off the distribution spread tied fitted quantiles
        # apart by a millionth of the row's span, which moves with the row:
        # they follow within that.
        spread <- 1e-6 * max(q[, ncol(q)] - q[, 1])
        ok <- follows(raw, direction) && follows(q, direction) &&
          follows(inner, direction, spread) && follows(interval, direction, spread) &&
          all((-direction * diff(cdf) >= 0)[both])
        expect_true(ok, label = sprintf("%s: row %d along `%s`", label, i, feature))
        # The levels stay in order within every row.
        expect_true(all(diff(t(q)) >= 0))
      }
    }
  }
  # Without constraints the same data give predictions that do not.
  set.seed(3)
  free <- veltrask(y ~ ., data = d)
  along <- rows[rep(1, 61), ]
  along$a <- grids$a
  expect_false(follows(predict(free, along), 1))
})

test_that("constraints are named, or given in feature order, as numbers or words", {
  d <- monotone_frame(n = 600)
  x <- d[c("a", "b", "o", "g")]
  fit_with <- function(constraints) {
    set.seed(4)
    veltrask(x, d$y, n_rounds = 15, early_stopping = FALSE, monotone_constraints = constraints)
  }
  named <- fit_with(c(b = -1, a = 1))
  expect_identical(named$settings$monotone_constraints, c(a = 1L, b = -1L))
  same <- list(c(1, -1, 0, 0), c(a = "increasing", b = "decreasing"),
               c("increasing", "decreasing", "none", "none"), c(a = 1, b = -1, g = 0))
  for (constraints in same) {
    expect_identical(fit_with(constraints)$bytes, named$bytes,
                     label = paste(constraints, collapse = ", "))
  }
  # No direction other than 0 is no constraint: the fit without any.
  plain <- fit_with(NULL)
  expect_identical(fit_with(c(a = 0))$bytes, plain$bytes)
  expect_null(fit_with(c(a = 0))$settings$monotone_constraints)
  expect_false(identical(named$bytes, plain$bytes))
  expect_output(print(summary(named)), "monotone_constraints = c(a = 1, b = -1)", fixed = TRUE)
  expect_output(print(named), "monotone: +a \\(increasing\\), b \\(decreasing\\)")

  bad <- list(
    list(c(a = 2), "must be NULL or one direction per feature"),
    list(c(a = NA), "must be NULL or one direction per feature"),
    list(c(a = "up"), "must be NULL or one direction per feature"),
    list(c(1, 0), "holds 2 directions but there are 4 features"),
    list(c(z = 1), "names `z`, which is not among the features"),
    list(c(a = 1, a = -1), "names `a` more than once"),
    list(c(g = 1), "constrains `g`, which is categorical")
  )
  for (case in bad) {
    expect_error(fit_with(case[[1]]), case[[2]], fixed = TRUE, label = case[[2]])
  }
  expect_error(veltrask(x, d$y, monotone = c(a = 1)), "did you mean `monotone_constraints`?",
               fixed = TRUE)
})

test_that("constraints are saved with the fit and go through cross-validation", {
  d <- monotone_frame(n = 600)
  set.seed(5)
  cv <- veltrask_cv(y ~ a + b + g, data = d, folds = 3, n_rounds = 40, bandwidth = FALSE,
                    monotone_constraints = c(a = 1), feature_fraction = 0.7)
  expect_identical(cv$settings$monotone_constraints, c(a = 1L))
  set.seed(6)
  fit <- veltrask(y ~ a + b + g, data = d, cv = cv)
  expect_identical(fit$settings$monotone_constraints, c(a = 1L))
  expect_identical(fit$settings$feature_fraction, 0.7)
  path <- tempfile(fileext = ".rds")
  saveRDS(fit, path)
  restored <- readRDS(path)
  unlink(path)
  expect_identical(predict(restored, d[1:20, ]), predict(fit, d[1:20, ]))
  # A fit on other features cannot take constraints on one it lacks.
  expect_error(suppressWarnings(veltrask(y ~ b + g, data = d, cv = cv)), "names `a`")
})

test_that("fits and cross-validations with constraints and feature sampling do not depend on threads", {
  # Folds side by side on two threads, against folds in turn on one.
  d <- monotone_frame(n = 1200)
  search <- function(threads) {
    set.seed(9)
    cv <- veltrask_cv(y ~ ., data = d, folds = 4, n_rounds = 60, bandwidth = FALSE,
                      monotone_constraints = c(a = 1, o = 1), feature_fraction = 0.5,
                      threads = threads)
    list(cv = cv[c("n_trees", "curve")], seed = .Random.seed)
  }
  expect_identical(search(2), search(1))
  # Enough rows under a constrained split for its quantiles to go parallel.
  big <- monotone_frame(n = 20000)
  fit <- function(threads) {
    set.seed(10)
    f <- veltrask(y ~ ., data = big, n_rounds = 6, early_stopping = FALSE,
                  monotone_constraints = c(a = 1, b = -1), feature_fraction = 0.8,
                  threads = threads)
    list(bytes = f$bytes, seed = .Random.seed)
  }
  expect_identical(fit(2), fit(1))
})

test_that("the native routines add constraints and feature shares to a copy, and check them", {
  set.seed(1)
  x <- cbind(runif(200), runif(200), sample(1:3, 200, TRUE))
  y <- x[, 1] + rnorm(200)
  fit_with <- function(params, categorical = c(0L, 0L, 0L)) {
    set.seed(2)
    no_valid <- native("C_data_matrix", NULL, NULL, NULL)
    fit <- native("C_pgb_fit", data_handle(x, categorical, c(0L, 0L, 3L)), no_valid, y, NULL,
                  params)
    native("C_model_serialize", fit$model_ptr)
  }
  base <- params_handle(n_rounds = 5)
  plain <- fit_with(base)
  # No direction and the whole share are the record without them.
  expect_identical(fit_with(native("C_pgb_params_monotone", base, c(0L, 0L, 0L))), plain)
  expect_identical(fit_with(native("C_pgb_params_feature_fraction", base, 1)), plain)
  constrained <- native("C_pgb_params_monotone", base, c(1L, 0L, 0L))
  expect_false(identical(fit_with(constrained), plain))
  # The source record is left alone.
  expect_identical(fit_with(base), plain)
  expect_error(native("C_pgb_params_monotone", base, c(2L, 0L, 0L)), "-1, 0 or 1")
  expect_error(native("C_pgb_params_monotone", base, c(1, 0, 0)), "integer vector")
  expect_error(fit_with(native("C_pgb_params_monotone", base, c(1L, 0L))),
               "monotone constraints for 2 features but the data have 3")
  expect_error(fit_with(native("C_pgb_params_monotone", base, c(0L, 0L, 1L)), c(0L, 0L, 1L)),
               "feature 3 is categorical")
  for (bad in list(0, 1.5, NA_real_)) {
    expect_error(native("C_pgb_params_feature_fraction", base, bad), "in \\(0, 1\\]")
  }
})
