# Case weights: a row of weight w counts as w rows would in the gradients,
# the starting and leaf quantiles and the losses; weight 0 drops the row.

weight_problem <- function(n = 600, seed = 1) {
  set.seed(seed)
  x <- data.frame(a = runif(n), b = rnorm(n), f = factor(sample(c("u", "v", "w"), n, TRUE)))
  y <- 3 * x$a + (x$f == "v") + (0.5 + x$a) * rnorm(n)
  list(x = x, y = y)
}

test_that("equal weights of any size reproduce the unweighted fit bit for bit, on every path", {
  p <- weight_problem()
  # 3 and 0.1 once moved the fit (float rounding of the scaled weights);
  # the subnormal and the huge value once failed.
  scales <- c(1, 3, 0.1, 5e-324, 1.7e308)
  held <- list(x = p$x[1:100, ], y = p$y[1:100])
  paths <- list(
    all_rows = list(n_rounds = 30, early_stopping = FALSE),
    held_out = list(n_rounds = 60),
    valid = list(n_rounds = 60, valid = held),
    valid_weighted = list(n_rounds = 60, valid = c(held, list(weights = rep(1, 100)))),
    budget = list(n_rounds = 20, early_stopping = FALSE, leaf_budget = 50, sample_fraction = 0.5)
  )
  for (name in names(paths)) {
    args <- c(list(x = p$x, y = p$y), paths[[name]])
    set.seed(4)
    plain <- do.call(veltrask, args)
    for (scale in scales) {
      set.seed(4)
      weighted <- do.call(veltrask, c(args, list(weights = rep(scale, length(p$y)))))
      label <- paste(name, scale)
      expect_identical(weighted$bytes, plain$bytes, label = label)
      expect_identical(weighted$loss, plain$loss, label = label)
      expect_identical(weighted$tail_index, plain$tail_index, label = label)
    }
  }
  ones <- rep(1, length(p$y))
  set.seed(5)
  cv_plain <- veltrask_cv(p$x, p$y, folds = 3, n_rounds = 40, patience = 5, bandwidth = FALSE)
  set.seed(5)
  cv_ones <- veltrask_cv(p$x, p$y, folds = 3, n_rounds = 40, patience = 5, bandwidth = FALSE,
                         weights = ones)
  expect_identical(cv_ones$n_trees, cv_plain$n_trees)
  expect_identical(cv_ones$curve, cv_plain$curve)
})

test_that("a weighted fit is identical across thread counts", {
  p <- weight_problem(n = 3000)
  w <- rexp(length(p$y))
  fits <- lapply(1:2, function(threads) {
    set.seed(8)
    veltrask(p$x, p$y, weights = w, n_rounds = 25, threads = threads)
  })
  expect_identical(fits[[1]]$bytes, fits[[2]]$bytes)
  expect_identical(fits[[1]]$loss, fits[[2]]$loss)
})

test_that("weights 4:1 on a two-group mixture move every decile to the mixture's", {
  set.seed(2)
  m <- 4000
  group <- rep(0:1, each = m / 2)
  z <- matrix(runif(m), m, dimnames = list(NULL, "z"))
  y <- ifelse(group == 0, rnorm(m, 0, 1), rnorm(m, 5, 1))
  mixture <- vapply(1:9 / 10, function(t) {
    stats::uniroot(function(q) 0.8 * pnorm(q) + 0.2 * pnorm(q, 5) - t, c(-10, 15))$root
  }, 0)
  set.seed(3)
  fit <- veltrask(z, y, weights = ifelse(group == 0, 4, 1), n_rounds = 50, min_node_size = 200)
  deciles <- colMeans(predict(fit, z[1:200, , drop = FALSE]))
  # Measured: at most 0.07 from the weighted mixture's deciles, while the
  # unweighted deciles lie up to 2.4 away.
  expect_lt(max(abs(deciles - mixture)), 0.15)
  expect_gt(max(abs(stats::quantile(y, 1:9 / 10, names = FALSE) - mixture)), 2)
})

test_that("integer weights give quantiles close to those of repeated rows", {
  set.seed(1)
  n <- 800
  x <- matrix(runif(n * 2), n, dimnames = list(NULL, c("a", "b")))
  y <- 3 * x[, 1] + rnorm(n) * (0.5 + x[, 2])
  w <- sample(1:3, n, TRUE)
  rows <- rep(seq_len(n), w)
  grid <- matrix(runif(400), 200, dimnames = list(NULL, c("a", "b")))
  # The starting quantiles alone: the weighted rule places the repeated
  # values on the n-row scale, so they differ by less than an order-statistic gap.
  start_w <- predict(veltrask(x, y, weights = w, n_rounds = 0, early_stopping = FALSE), grid[1, , drop = FALSE])
  repeated <- stats::quantile(y[rows], 1:9 / 10, names = FALSE)
  expect_lt(max(abs(start_w[1, ] - repeated)), 0.05)
  # Whole fits: random draws differ with the row count, so the yardstick is
  # two fits on the repeated rows under different seeds. Measured on four
  # data sets: mean absolute differences of 0.10-0.12 sd(y) against 0.08-0.10.
  fit_with <- function(xx, yy, seed, ...) {
    set.seed(seed)
    veltrask(xx, yy, n_rounds = 100, early_stopping = FALSE, sample_fraction = 1, ...)
  }
  pw <- predict(fit_with(x, y, 10, weights = w), grid)
  pr <- predict(fit_with(x[rows, ], y[rows], 10), grid)
  expect_lt(mean(abs(pw - pr)) / sd(y), 0.2)
})

test_that("zero weights drop their rows, in veltrask() and veltrask_cv()", {
  p <- weight_problem(n = 300)
  w <- rep(c(1, 0, 2), 100)
  keep <- w > 0
  set.seed(6)
  dropped <- veltrask(p$x, p$y, weights = w, n_rounds = 20)
  set.seed(6)
  subset <- veltrask(p$x[keep, ], p$y[keep], weights = w[keep], n_rounds = 20)
  expect_identical(dropped$bytes, subset$bytes)
  expect_identical(nobs(dropped), sum(keep))
  # Fold ids given per row follow their rows.
  folds <- rep(1:3, length.out = 300)
  set.seed(7)
  cv_w <- veltrask_cv(p$x, p$y, folds = folds, weights = w, n_rounds = 20, bandwidth = FALSE)
  set.seed(7)
  cv_s <- veltrask_cv(p$x[keep, ], p$y[keep], folds = folds[keep], weights = w[keep],
                      n_rounds = 20, bandwidth = FALSE)
  expect_identical(cv_w$n_trees, cv_s$n_trees)
  expect_identical(cv_w$curve, cv_s$curve)
})

test_that("the formula interface takes weights as lm() does", {
  d <- toy_frame(n = 150)
  d$w <- rep(c(1, 3), 75)
  set.seed(1)
  direct <- veltrask(d[c("x", "f")], d$y, weights = d$w, n_rounds = 10, min_node_size = 5)
  for (form in list(quote(w), "w")) {
    set.seed(1)
    fit <- eval(bquote(veltrask(y ~ x + f, data = d, weights = .(form), n_rounds = 10,
                                min_node_size = 5)))
    expect_identical(fit$bytes, direct$bytes)
  }
  # `subset` applies to the weights too.
  set.seed(1)
  sub <- veltrask(y ~ x + f, data = d, subset = x > 0.3, weights = w, n_rounds = 10,
                  min_node_size = 5)
  set.seed(1)
  sub_direct <- veltrask(d[d$x > 0.3, c("x", "f")], d$y[d$x > 0.3], weights = d$w[d$x > 0.3],
                         n_rounds = 10, min_node_size = 5)
  expect_identical(sub$bytes, sub_direct$bytes)
  # Weights named as a column weight the `valid` rows by that column of
  # `valid` (rows with a missing response dropped with theirs), as a `valid`
  # list's `weights` does; a `valid` without the column is said to be unweighted.
  held <- toy_frame(n = 60, seed = 9)
  held$w <- rep(c(5, 1, 0.5), 20)
  held$y[3] <- NA
  set.seed(1)
  valid_direct <- veltrask(d[c("x", "f")], d$y, weights = d$w, n_rounds = 40, min_node_size = 5,
                           valid = list(x = held[-3, c("x", "f")], y = held$y[-3], weights = held$w[-3]))
  for (form in list(quote(w), "w")) {
    set.seed(1)
    fit <- suppressMessages(eval(bquote(veltrask(y ~ x + f, data = d, weights = .(form), n_rounds = 40,
                                                 min_node_size = 5, valid = held))))
    expect_identical(fit$bytes, valid_direct$bytes)
    expect_identical(fit$loss, valid_direct$loss)
  }
  expect_warning(veltrask(y ~ x + f, data = d, weights = w, n_rounds = 5, valid = held[-3, 1:3]),
                 "`valid` has no column `w`: its rows count once each")
})

test_that("bad weights are refused with messages that name them", {
  d <- toy_frame(n = 40)
  x <- d[c("x", "f")]
  cases <- list(
    list(quote(veltrask(x, d$y, weights = rep(1, 39))), "`weights` must hold one weight per row (40), not 39"),
    list(quote(veltrask(x, d$y, weights = c(NA, rep(1, 39)))), "`weights` must be finite and non-negative (not at position 1)"),
    list(quote(veltrask(x, d$y, weights = c(-1, Inf, rep(1, 38)))), "not at positions 1, 2"),
    list(quote(veltrask(x, d$y, weights = rep(0, 40))), "at least one row a positive weight"),
    list(quote(veltrask(x, d$y, weights = letters[1:40 %% 26 + 1])), "`weights` must be NULL or a numeric vector"),
    # Beyond what single precision holds beside the heaviest row: named, not
    # a diverged fit.
    list(quote(veltrask(x, d$y, weights = c(1e30, rep(1e-30, 39)))),
         "`weights` must not differ by more than a factor of 1e+30: the largest (1e+30) is 1e+60 times the smallest positive one (1e-30, at position 2)"),
    list(quote(veltrask(x, d$y, weights = c(1e300, 1e-300, rep(1, 38)))), "is more than 1e308 times"),
    list(quote(veltrask_calibrate(toy_fit(d), d, weights = c(1e31, rep(1e-31, 39)))), "`weights` must not differ by more than"),
    list(quote(veltrask(y ~ x, data = d, weights = "nope")), "`weights` names no column of `data`"),
    list(quote(veltrask(x, d$y, valid = list(x = x, y = d$y, weights = 1))), "`valid$weights` must hold one weight per row"),
    list(quote(veltrask_cv(x, d$y, weights = rep(1:2, 20), score = "likelihood")), "`score = \"loss\"` only"),
    list(quote(veltrask_calibrate(toy_fit(d), d, weights = rep(1, 39))), "`weights` must hold one weight per row (40), not 39"),
    list(quote(veltrask_calibrate(toy_fit(d), d, weights = c(-1, rep(1, 39)))), "`weights` must be finite and non-negative"),
    list(quote(veltrask_pinball(cbind(`10%` = d$y, `90%` = d$y), d$y, weights = -d$x)), "`weights` must be finite and non-negative")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})

test_that("weighted scores are the weighted means of the row scores", {
  set.seed(3)
  n <- 50
  y <- rnorm(n)
  pred <- cbind(`10%` = y - runif(n), `50%` = y + rnorm(n) / 3, `90%` = y + runif(n))
  w <- c(rep(2, 25), rep(0, 25))
  # Weight 2 on half the rows and 0 on the rest scores that half alone; unit
  # weights score as no weights.
  cases <- list(
    list(function(w) veltrask_pinball(pred, y, weights = w), function() veltrask_pinball(pred[1:25, ], y[1:25])),
    list(function(w) veltrask_crps(pred, y, weights = w), function() veltrask_crps(pred[1:25, ], y[1:25])),
    list(function(w) veltrask_log_score(pred, y, smooth = 0.1, weights = w),
         function() veltrask_log_score(pred[1:25, ], y[1:25], smooth = 0.1)),
    list(function(w) veltrask_coverage(pred[, c(1, 3)], y, weights = w),
         function() veltrask_coverage(pred[1:25, c(1, 3)], y[1:25]))
  )
  for (case in cases) {
    expect_equal(case[[1]](w), case[[2]](), tolerance = 1e-12)
    expect_identical(case[[1]](rep(3, n)), case[[1]](NULL))
    # Subnormal weights in the same ratios score the same (their products
    # with the scores once lost every digit).
    expect_identical(case[[1]](w / 2 * 5e-324), case[[1]](w))
  }
})

test_that("only the ratios of the weights matter, however large they are", {
  p <- weight_problem(n = 400)
  w <- rep(c(1, 3), 200)
  fit_scaled <- function(scale) {
    set.seed(9)
    veltrask(p$x, p$y, weights = scale * w, n_rounds = 20)
  }
  # Whole weights times a whole number, and any power of 2, keep the ratios
  # exact: the same fit, however large or small the weights.
  plain <- fit_scaled(1)
  for (scale in c(2^80, 3, 7, 2^-1070, 2^1000)) {
    expect_identical(fit_scaled(scale)$bytes, plain$bytes, label = format(scale))
  }
  huge <- fit_scaled(1.7e308 / 3)
  expect_true(all(is.finite(huge$loss)))
  expect_gt(huge$n_trees, 0)
})

test_that("weighted calibration counts a row as its weight in rows", {
  d <- toy_frame(n = 400)
  fit <- toy_fit(d[1:200, ])
  cal <- d[201:300, ]
  test <- d[301:400, ]
  levels <- c(0.05, 0.1, 0.5, 0.9, 0.95)
  plain <- veltrask_calibrate(fit, cal)
  # Unit weights, at any common scale, are the unweighted calibration.
  for (w in c(1, 3, 5e-324)) {
    same <- veltrask_calibrate(fit, cal, weights = rep(w, nrow(cal)))
    expect_identical(predict(same, test, quantiles = levels), predict(plain, test, quantiles = levels))
  }
  # Rows of weight 0 take no part.
  half <- veltrask_calibrate(fit, cal, weights = rep(c(1, 0), 50))
  expect_identical(predict(half, test, quantiles = levels),
                   predict(veltrask_calibrate(fit, cal[c(TRUE, FALSE), ]), test, quantiles = levels))
  # Unequal weights: the calibration rows' weighted share below each
  # calibrated quantile is its level, up to the offset of about one row.
  w <- rep(c(1, 3), 50)
  weighted <- veltrask_calibrate(fit, cal, weights = w)
  expect_identical(veltrask_calibrate(fit, cal, weights = w * 5e-324)$calibration,
                   weighted$calibration)
  q <- predict(weighted, cal, quantiles = c(0.2, 0.8))
  share <- colSums(w * (cal$y <= q)) / sum(w)
  expect_true(all(abs(share - c(0.2, 0.8)) <= 3 / nrow(cal)))
  expect_false(identical(predict(weighted, test, quantiles = levels),
                         predict(plain, test, quantiles = levels)))
  # Intervals stay nested and the calibrated distribution agrees with itself.
  q <- predict(weighted, test, quantiles = c(0.2, 0.7))
  expect_equal(predict(weighted, test, type = "cdf", y = q[, 2], paired = TRUE), rep(0.7, nrow(test)),
               tolerance = 1e-9, ignore_attr = TRUE)
})
