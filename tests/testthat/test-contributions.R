# Feature contributions (predict(type = "contribution")): exact Shapley values
# of every level, adding up to the predictions.

# Four features of every kind the trees split on, with missing values.
explain_frame <- function(n = 300, seed = 3) {
  set.seed(seed)
  d <- data.frame(x = runif(n), z = rnorm(n),
                  f = factor(sample(c("a", "b", "c", "d"), n, replace = TRUE)),
                  o = factor(sample(c("lo", "mid", "hi"), n, replace = TRUE),
                             levels = c("lo", "mid", "hi"), ordered = TRUE))
  d$z[sample(n, n / 10)] <- NA
  d$y <- 10 * d$x + c(a = 0, b = 4, c = 8, d = 2)[as.character(d$f)] +
    (1 + 2 * (d$o == "hi") + ifelse(is.na(d$z), 1, abs(d$z))) * rnorm(n)
  d
}

# Sum over features and bias: the quantity the contributions explain.
added_up <- function(ct) apply(ct, c(1, 3), sum)

relative_gap <- function(a, b) max(abs(a - b) / pmax(1, abs(b)))

test_that("brute-force Shapley values over every subset of four features agree", {
  d <- explain_frame(200)
  set.seed(1)
  fit <- veltrask(y ~ x + z + f + o, data = d, n_rounds = 8, max_depth = 3, min_node_size = 5,
                  n_quantiles = 3, early_stopping = FALSE)
  expect_true(all(veltrask_importance(fit)$splits > 0))
  rows <- d[c(1:12, which(is.na(d$z))[1:3]), ]
  ct <- predict(fit, rows, type = "contribution", monotone = FALSE)

  # The expected output of each tree with the features in `known` set to the
  # row's values, the others averaged over the training rows by the covers,
  # on the model's scale, leaf amounts in single precision as predicted.
  nodes <- .Call(veltrask:::C_model_trees, veltrask:::model_pointer(fit))
  x <- veltrask:::model_features(fit, rows)
  float <- veltrask:::float_value
  rate <- attr(veltrask_trees(fit), "learning_rate")
  # route_row's rule: a code outside the feature's levels goes the missing way.
  goes_left <- function(i, value) {
    if (is.na(value)) return(nodes$na_left[i])
    if (!nodes$categorical[i]) return(float(value) <= nodes$threshold[i])
    code <- trunc(value)
    n_levels <- length(fit$encoding$columns[[nodes$feature[i]]]$levels)
    if (code < 1 || code > n_levels) nodes$na_left[i] else code %in% nodes$categories[[i]]
  }
  expected <- function(first, i, row, known, k) {
    at <- first + i - 1
    if (is.na(nodes$feature[at])) {
      v <- nodes$leaf_values[[at]]
      return(if (length(v) == 0) 0 else float(float(nodes$leaf_weight[at] * v[k]) * rate))
    }
    f <- nodes$feature[at]
    if (f %in% known) {
      return(expected(first, if (goes_left(at, x[row, f])) nodes$left[at] else nodes$right[at],
                      row, known, k))
    }
    l <- first + nodes$left[at] - 1
    r <- first + nodes$right[at] - 1
    (nodes$cover[l] * expected(first, nodes$left[at], row, known, k) +
       nodes$cover[r] * expected(first, nodes$right[at], row, known, k)) / nodes$cover[at]
  }
  firsts <- match(unique(nodes$tree), nodes$tree)
  value <- function(row, known, k) sum(vapply(firsts, function(s) expected(s, 1, row, known, k), 0))
  # Subset b (a bit per feature) is v[b + 1].
  subsets <- lapply(0:15, function(b) which(bitwAnd(b, c(1, 2, 4, 8)) > 0))
  scale <- fit$y_transform$scale
  for (row in seq_len(nrow(rows))) {
    for (k in 1:3) {
      v <- vapply(subsets, function(s) value(row, s, k), 0)
      for (f in 1:4) {
        bit <- 2^(f - 1)
        without <- which(bitwAnd(0:15, bit) == 0) - 1
        phi <- sum(vapply(without, function(b) {
          size <- length(subsets[[b + 1]])
          factorial(size) * factorial(3 - size) / factorial(4) * (v[b + bit + 1] - v[b + 1])
        }, 0))
        expect_lt(abs(ct[row, f, k] - scale * phi), 1e-6 * scale)
      }
    }
  }
  # The bias is the prediction with no feature known.
  base <- attr(veltrask_trees(fit), "base")
  for (k in 1:3) {
    expect_equal(unname(ct[1, 5, k]), unname(base[k]) + scale * value(1, integer(0), k),
                 tolerance = 1e-9)
  }
})

test_that("contributions add up to the predictions on fits of every kind", {
  d <- explain_frame()
  w <- rep_len(c(0.5, 1, 2.5), nrow(d))
  fits <- list(
    numeric = function() veltrask(y ~ x + z, data = d, n_rounds = 40),
    factors = function() veltrask(y ~ f + o + x, data = d, n_rounds = 40),
    weighted = function() veltrask(y ~ ., data = d, weights = w, n_rounds = 40),
    levels = function() veltrask(y ~ ., data = d, quantiles = c(0.05, 0.5, 0.8, 0.99), n_rounds = 40),
    matrix = function() veltrask(as.matrix(d[c("x", "z")]), d$y, n_rounds = 40),
    # Leaves bounded after fitting, and trees on a share of the features.
    constrained = function() veltrask(y ~ ., data = d, n_rounds = 40, feature_fraction = 0.5,
                                      monotone_constraints = c(x = 1)),
    # Enough rows held out for the fit to calibrate itself on them.
    self_calibrated = function() veltrask(y ~ ., data = explain_frame(1000, seed = 4), n_rounds = 40),
    # Many levels from few rows: raw quantiles cross, and ordering pools them.
    crossing = function() veltrask(y ~ ., data = d[1:150, ], n_quantiles = 19, n_rounds = 60,
                                   learning_rate = 0.5, min_node_size = 2, sample_fraction = 0.5))
  crossed <- 0
  calibrated <- 0
  for (name in names(fits)) {
    set.seed(2)
    fit <- fits[[name]]()
    new <- if (name == "matrix") as.matrix(d[1:100, c("x", "z")]) else d[1:100, ]
    raw <- predict(fit, new, monotone = FALSE)
    ct_raw <- predict(fit, new, type = "contribution", monotone = FALSE)
    expect_lt(relative_gap(added_up(ct_raw), raw), 1e-6)
    # By default the fits calibrate themselves: the contributions add up to
    # the calibrated quantiles predict() gives, and without the calibration
    # to the ordered ones.
    predicted <- predict(fit, new)
    ct <- predict(fit, new, type = "contribution")
    expect_lt(relative_gap(added_up(ct), predicted), 1e-6)
    ordered <- predict(fit, new, calibrated = FALSE)
    ct_ordered <- predict(fit, new, type = "contribution", calibrated = FALSE)
    expect_lt(relative_gap(added_up(ct_ordered), ordered), 1e-6)
    expect_identical(dimnames(ct), list(rownames(ordered),
                                        c(fit$features, "(bias)", "(ordering)",
                                          if (!is.null(fit$calibration)) "(calibration)"),
                                        colnames(ordered)))
    # The bias is one for all rows, and the features explain the raw levels
    # either way; ordering moved only the rows whose levels crossed.
    expect_true(all(apply(ct[, "(bias)", ], 2, function(b) length(unique(b)) == 1)))
    expect_identical(ct[, seq_len(length(fit$features) + 1), ], ct_raw)
    expect_identical(ct_ordered, ct[, seq_len(length(fit$features) + 2), ])
    in_order <- rowSums(raw[, -1, drop = FALSE] < raw[, -ncol(raw), drop = FALSE]) == 0
    expect_true(all(ct[in_order, "(ordering)", ] == 0))
    expect_equal(ct[, "(ordering)", ], ordered - raw, tolerance = 1e-9)
    calibrated <- calibrated + !is.null(fit$calibration)
    crossed <- crossed + sum(!in_order)
  }
  expect_gt(crossed, 0)
  expect_gt(calibrated, 0)
})

test_that("combinations of levels are the same combinations of their contributions", {
  d <- explain_frame()
  set.seed(4)
  fit <- veltrask(y ~ ., data = d, n_rounds = 30)
  new <- d[1:40, ]
  ct <- predict(fit, new, type = "contribution")
  combos <- predict(fit, new, type = "contribution",
                    of = c(width = "q0.9 - q0.1", "q0.5", mid = "(q0.2 + q0.8) / 2",
                           "-2 * q0.3 + q0.7 * 3"))
  expect_identical(dimnames(combos)[[3]], c("width", "q0.5", "mid", "-2 * q0.3 + q0.7 * 3"))
  expect_equal(combos[, , "width"], ct[, , "90%"] - ct[, , "10%"], tolerance = 1e-12)
  expect_equal(combos[, , "q0.5"], ct[, , "50%"], tolerance = 1e-12)
  expect_equal(combos[, , "mid"], (ct[, , "20%"] + ct[, , "80%"]) / 2, tolerance = 1e-12)
  expect_equal(combos[, , 4], 3 * ct[, , "70%"] - 2 * ct[, , "30%"], tolerance = 1e-12)
  q <- predict(fit, new)
  expect_equal(added_up(combos)[, "width"], q[, "90%"] - q[, "10%"], tolerance = 1e-9)
  # Levels as numbers, and weights as a matrix.
  by_level <- predict(fit, new, type = "contribution", of = c(0.9, 0.1))
  expect_identical(dimnames(by_level)[[3]], c("90%", "10%"))
  expect_identical(unname(by_level[, , 1]), unname(ct[, , "90%"]))
  weights <- cbind(spread = c(-1, rep(0, 7), 1))
  expect_equal(predict(fit, new, type = "contribution", of = weights)[, , "spread"],
               combos[, , "width"], tolerance = 1e-12)

  bad <- list(
    list("q0.95 - q0.1", "level 0.95, which the fit does not have"),
    list("q0.9 * q0.1", "multiplies levels together"),
    list("q0.9 + 1", "adds a constant"),
    list("q0.9 - q0.9", "no level left"),
    list("log(q0.9)", "uses `log`"),
    list("median", "names `median`"),
    list("q0.9 -", "is not an expression"),
    list("q0.9 / q0.1", "divides by something other than a number"),
    list(list(1), "`of` must be NULL"),
    list(matrix(1, 3, 1), "one row per fitted level (9)"))
  for (case in bad) {
    expect_error(predict(fit, new, type = "contribution", of = case[[1]]), case[[2]], fixed = TRUE)
  }
  expect_error(predict(fit, new, of = "q0.5"), "`of` is only used with `type = \"contribution\"`",
               fixed = TRUE)
  expect_error(predict(fit, new, type = "contribution", y = 1), "`y` is not used", fixed = TRUE)
})

test_that("the first trees alone are explained as predict(n_trees =) predicts them", {
  d <- explain_frame()
  set.seed(9)
  fit <- veltrask(y ~ ., data = d, n_rounds = 30, early_stopping = FALSE)
  new <- d[1:50, ]
  for (trees in c(0, 7)) {
    ct <- predict(fit, new, type = "contribution", n_trees = trees, calibrated = FALSE)
    expect_lt(relative_gap(added_up(ct), predict(fit, new, n_trees = trees, calibrated = FALSE)),
              1e-6)
  }
  expect_true(all(predict(fit, new, type = "contribution", n_trees = 0,
                          calibrated = FALSE)[, fit$features, ] == 0))
})

test_that("a feature no split uses gets nothing, at any thread count", {
  d <- explain_frame()
  d$constant <- 3
  d$empty <- NA_real_
  set.seed(5)
  fit <- veltrask(y ~ ., data = d, n_rounds = 30)
  new <- d[1:150, ]
  one <- predict(fit, new, type = "contribution", threads = 1)
  expect_true(all(one[, c("constant", "empty"), ] == 0))
  expect_identical(predict(fit, new, type = "contribution", threads = 2), one)
})

test_that("contributions survive saving, and fits saved before say to refit", {
  d <- explain_frame()
  set.seed(6)
  fit <- veltrask(y ~ ., data = d, n_rounds = 20)
  saved <- unserialize(serialize(fit, NULL))
  expect_identical(predict(saved, d[1:20, ], type = "contribution"),
                   predict(fit, d[1:20, ], type = "contribution"))
  trees <- veltrask_trees(fit)
  expect_true(all(trees$cover > 0 | trees$leaf))
  inner <- which(!trees$leaf)
  first <- match(trees$tree, trees$tree) - 1
  expect_equal(trees$cover[inner], trees$cover[first[inner] + trees$left[inner]] +
                 trees$cover[first[inner] + trees$right[inner]])
  # Every tree grown again on all rows from a sample of 0.8 of them.
  expect_equal(trees$cover[trees$node == 1], rep(round(0.8 * nrow(d)), fit$n_trees))

  old <- readRDS(test_path("fixtures", "legacy-fits.rds"))
  expect_error(predict(old$frame_fit, old$frame_newdata, type = "contribution"),
               "made by an earlier version of veltrask.*refit the model")
  expect_true(all(is.na(veltrask_trees(old$frame_fit)$cover)))
})

test_that("a calibration by shifts moves each level by one amount for every row", {
  d <- explain_frame(400)
  set.seed(7)
  fit <- veltrask(y ~ ., data = d[1:250, ], n_rounds = 20, calibrate = FALSE)
  calibrated <- veltrask_calibrate(fit, d[251:400, ])
  new <- d[1:30, ]
  ct <- predict(calibrated, new, type = "contribution", of = c(width = "q0.9 - q0.1", "q0.5"))
  expect_lt(relative_gap(added_up(ct)[, "width"],
                         predict(calibrated, new)[, "90%"] - predict(calibrated, new)[, "10%"]),
            1e-6)
  expect_true(all(apply(ct[, "(calibration)", ], 2, function(v) diff(range(v)) < 1e-9)))
  # Without the calibration, the fit's own contributions.
  expect_identical(predict(calibrated, new, type = "contribution", calibrated = FALSE),
                   predict(fit, new, type = "contribution"))
  expect_error(predict(calibrated, new, type = "contribution", monotone = FALSE, calibrated = TRUE),
               "cannot be combined with a calibration", fixed = TRUE)
  expect_error(predict(calibrated, new, type = "contribution", n_trees = 5),
               "give `calibrated = FALSE` with `n_trees`", fixed = TRUE)
})
