# The predicted distribution defined by the fitted quantiles alone: every view
# (quantiles, distribution function, density, draws, intervals, scores) is the
# same distribution. Rows chosen to break it: symmetric, skewed, tied (flat
# segments and a constant row) and far from zero.
deciles <- (1:9) / 10
view_rows <- rbind(
  normal = qnorm(deciles),
  skewed = qexp(deciles),
  tied = c(0, 0, 0, 1, 1, 5, 5, 5, 9),
  constant = rep(2, 9),
  offset = 1e6 + 0.01 * qnorm(deciles)
)
colnames(view_rows) <- level_names(9)
view_fit <- function(tail_index = c(0, 0), levels = deciles) {
  list(targets = levels, tail_index = tail_index)
}
view <- function(type, ..., rows = view_rows, tail_index = c(0, 0), smooth = NULL) {
  predict_distribution(view_fit(tail_index), rows, type, ..., smooth = smooth)
}
probe_levels <- c(1e-6, 0.01, 0.05, 0.1, 0.0999, 0.37, 0.5, 0.9, 0.9001, 0.975, 0.99, 1 - 1e-6)

test_that("the distribution function at a quantile gives its level, for every row and tail", {
  for (xi in list(c(0, 0), c(0.3, 0.8))) {
    q <- view("quantile", quantiles = probe_levels, tail_index = xi)
    expect_true(all(is.finite(q)))
    expect_true(all(diff(t(q[, order(probe_levels)])) >= 0))
    for (i in seq_len(nrow(view_rows))) {
      at <- view("cdf", y = q[i, ], rows = view_rows[i, , drop = FALSE], tail_index = xi)
      expect_equal(at[1, ], probe_levels, tolerance = 1e-9, info = rownames(view_rows)[i])
    }
  }
  # No step at the end levels: a level a hair beyond moves the quantile by a hair.
  q <- view("quantile", quantiles = c(0.1 - 1e-9, 0.1, 0.9, 0.9 + 1e-9), tail_index = c(0.5, 0.5))
  spread <- view_rows[, 9] - view_rows[, 1]
  expect_true(all(abs(q[, 2] - q[, 1]) <= 1e-7 * pmax(spread, 1)))
  expect_true(all(abs(q[, 4] - q[, 3]) <= 1e-7 * pmax(spread, 1)))
})

test_that("quantiles at subnormal levels continue the tail, finite and short-named", {
  tiny <- c(1e-300, 2.3e-308, 1e-310, 5e-324)
  for (xi in list(c(0, 0), c(0.3, 0.8))) {
    q <- view("quantile", quantiles = tiny, tail_index = xi)
    expect_true(all(is.finite(q)))
    expect_true(all(q[, 1] > q[, 2] & q[, 2] > q[, 3] & q[, 3] > q[, 4]))
    at <- view("cdf", y = q[1, 1:3], rows = view_rows[1, , drop = FALSE], tail_index = xi)
    expect_equal(at[1, ], tiny[1:3], tolerance = 1e-9)
  }
  # An exponential tail falls by its scale times log(tau_1 / p), at any p.
  q <- view("quantile", quantiles = c(1e-300, 1e-310), rows = view_rows[1, , drop = FALSE])
  scale <- 0.1 * (view_rows[1, 2] - view_rows[1, 1]) / 0.1
  expect_equal(unname(q[1, 1] - q[1, 2]), scale * log(1e10), tolerance = 1e-12)
  expect_identical(colnames(q), c("1e-298%", "1e-308%"))
  expect_identical(quantile_names(c(1e-12, 0.5, 1e-6)), c("0.0000000001%", "50%", "0.0001%"))
})

test_that("the density integrates to the distribution function and stays finite on ties", {
  for (xi in list(c(0, 0), c(0.4, 0.6))) {
    for (i in c(1, 2)) {
      row <- view_rows[i, , drop = FALSE]
      f <- function(y) view("density", y = y, rows = row, tail_index = xi)[1, ]
      # Pieces between the knots, so that the quadrature meets no kink.
      ends <- sort(unique(c(row[1, 1] - 30, row[1, ] - 1e-12, row[1, 9] + 30)))
      pieces <- vapply(seq_len(length(ends) - 1), function(j) {
        integrate(f, ends[j], ends[j + 1], rel.tol = 1e-11, abs.tol = 0)$value
      }, 0)
      cdf <- view("cdf", y = ends, rows = row, tail_index = xi)[1, ]
      expect_equal(sum(pieces), cdf[length(cdf)] - cdf[1], tolerance = 1e-8)
    }
  }
  # A tie is a narrow rise holding its share of levels, not an atom.
  at_ties <- view("density", y = c(0, 1, 2, 5, 1e6))
  expect_true(all(is.finite(at_ties) & at_ties >= 0))
  tied <- view_rows["tied", , drop = FALSE]
  around <- view("cdf", y = c(5 - 1e-5, 5 + 1e-5), rows = tied)
  expect_equal(unname(around[1, 2] - around[1, 1]), 0.2, tolerance = 1e-5)
})

test_that("a tied fitted quantile stays a quantile of the distribution", {
  # Ties from the fit itself and from pooling crossed quantiles (4 > 3).
  rows <- rbind(view_rows[c("tied", "constant"), ], pooled = c(0, 1, 2, 4, 3, 5, 6, 7, 8))
  fitted <- view("quantile", rows = rows)
  span <- pmax(fitted[, 9] - fitted[, 1], 1)
  for (i in seq_len(nrow(rows))) {
    at <- view("cdf", y = fitted[i, ], rows = rows[i, , drop = FALSE])[1, ]
    just_below <- view("cdf", y = fitted[i, ] - 1e-4 * span[i], rows = rows[i, , drop = FALSE])[1, ]
    # P(Y <= q_k) >= tau_k >= P(Y < q_k): the tie holds the top level of its levels.
    expect_true(all(at >= deciles - 1e-12), info = rownames(rows)[i])
    expect_true(all(just_below <= deciles + 1e-12), info = rownames(rows)[i])
  }
  # The median tied with the 40% quantile, the 80% with the 60% and 70%.
  set.seed(7)
  draws <- view("sample", n_draws = 40000, rows = rows["tied", , drop = FALSE])
  shares <- c(mean(draws <= fitted["tied", "50%"]), mean(draws <= fitted["tied", "80%"]))
  expect_true(all(abs(shares - c(0.5, 0.8)) < 0.01))
})

test_that("the distribution scales with the response, down to tiny and up to huge scales", {
  rows <- view_rows[c("normal", "skewed", "tied"), ]
  levels <- c(0.01, 0.15, 0.5, 0.97)
  unit <- view("quantile", quantiles = levels, rows = rows)
  # Below about 1e-302 a tie's spread is held at the smallest normal number,
  # more than its millionth of the row's spread: the tied row moves by 4e-5 of it.
  cases <- list(list(scale = 1e-305, tolerance = 1e-4), list(scale = 1e-200, tolerance = 1e-9),
                list(scale = 1e30, tolerance = 1e-9), list(scale = 1e290, tolerance = 1e-9))
  for (case in cases) {
    scale <- case$scale
    q <- view("quantile", quantiles = levels, rows = scale * rows)
    # Errors in units of each row's spread.
    expect_lt(max(abs(q / scale - unit) / (rows[, 9] - rows[, 1])), case$tolerance)
    at <- vapply(seq_along(levels), function(j) {
      diag(view("cdf", y = q[, j], rows = scale * rows))
    }, numeric(nrow(rows)))
    expect_equal(unname(at), matrix(levels, nrow(rows), length(levels), byrow = TRUE),
                 tolerance = 1e-9, info = format(scale))
  }
  # A row of zeros still has a distribution of finite views.
  zeros <- view_rows["constant", , drop = FALSE] * 0
  expect_true(all(is.finite(view("quantile", quantiles = levels, rows = zeros))))
  expect_true(all(is.finite(view("density", y = c(-1, 0, 1), rows = zeros))))
})

test_that("draws, intervals and quantiles describe the same distribution", {
  set.seed(19)
  draws <- view("sample", n_draws = 40000, rows = view_rows[1:3, ], tail_index = c(0.2, 0.4))
  levels <- c(0.02, 0.1, 0.5, 0.9, 0.98)
  q <- view("quantile", quantiles = levels, rows = view_rows[1:3, ], tail_index = c(0.2, 0.4))
  shares <- sapply(seq_len(ncol(q)), function(j) rowMeans(draws <= q[, j]))
  expect_true(all(abs(shares - matrix(levels, 3, 5, byrow = TRUE)) < 0.01))
  interval <- view("interval", level = 0.96, rows = view_rows[1:3, ], tail_index = c(0.2, 0.4))
  expect_equal(unname(interval), unname(q[, c(1, 5)]), tolerance = 1e-12)
  # The same seed gives the same draws.
  set.seed(19)
  expect_identical(view("sample", n_draws = 40000, rows = view_rows[1:3, ], tail_index = c(0.2, 0.4)),
                   draws)
})

test_that("the CRPS is exact: twice the integral of the pinball loss over the levels", {
  quadrature <- function(row, y, xi) {
    loss <- function(p) {
      q <- distribution_view(row, deciles, xi, p, "quantile")[1, ]
      # Where p underflows to 0 or 1 the integrand has long vanished.
      ifelse(is.finite(q), 2 * (y - q) * (p - (y < q)), 0)
    }
    pieces <- function(f, at) {
      sum(vapply(seq_len(length(at) - 1), function(j) {
        integrate(f, at[j], at[j + 1], rel.tol = 1e-11, abs.tol = 0, subdivisions = 1000)$value
      }, 0))
    }
    p_y <- distribution_view(row, deciles, xi, y, "cdf")[1, 1]
    # The tails in t, with p = 0.1 e^-t below and p = 1 - 0.1 e^-t above, so
    # that the integrands decay; every piece split where y's level falls.
    below <- function(t) loss(0.1 * exp(-t)) * 0.1 * exp(-t)
    above <- function(t) loss(1 - 0.1 * exp(-t)) * 0.1 * exp(-t)
    t_low <- if (p_y < 0.1 && p_y > 0) log(0.1 / p_y)
    t_high <- if (p_y > 0.9 && p_y < 1) log(0.1 / (1 - p_y))
    pieces(below, c(0, t_low, Inf)) +
      pieces(loss, sort(unique(c(deciles, if (p_y >= 0.1 && p_y <= 0.9) p_y)))) +
      pieces(above, c(0, t_high, Inf))
  }
  for (xi in list(c(0, 0), c(0.3, 0.7))) {
    for (i in 1:3) {
      row <- view_rows[i, , drop = FALSE]
      for (y in c(-40, -2, row[1, 2] + 0.01, 0.3, row[1, 5], 4, 60)) {
        crps <- veltrask_crps(row, y, quantiles = deciles, tail_index = xi)
        expect_equal(crps, quadrature(row, y, xi), tolerance = 1e-7,
                     info = sprintf("row %d, y %g, xi %g", i, y, xi[2]))
      }
    }
  }
  # A large common offset does not cost digits.
  expect_equal(veltrask_crps(view_rows["offset", , drop = FALSE], 1e6 + 0.003, quantiles = deciles),
               0.01 * veltrask_crps(view_rows["normal", , drop = FALSE], 0.3, quantiles = deciles),
               tolerance = 1e-6)
})

test_that("the log score is the log of the density predict gives, finite far out and on flat ends", {
  flat_end <- rbind(c(0, 0, 0, 1, 1, 1, 1, 1, 1))
  y <- c(800, -1e6, 1e200)
  score <- veltrask_log_score(flat_end[c(1, 1, 1), ], y, quantiles = deciles, average = FALSE)
  expect_true(all(is.finite(score)))
  # Far beyond a flat end the exponential tail's log density falls linearly.
  expect_gt(score[3], score[2])
  colnames(flat_end) <- level_names(9)
  dens <- view("density", y = c(0.5, 1.2), rows = flat_end)
  expect_equal(veltrask_log_score(flat_end[c(1, 1), ], c(0.5, 1.2), quantiles = deciles, average = FALSE),
               -log(dens[1, ]))
  # Heavier tails give a higher density far out.
  far <- function(xi) veltrask_log_score(view_rows[1, , drop = FALSE], 1e4, quantiles = deciles,
                                         tail_index = xi)
  expect_lt(far(c(0, 0.8)), far(c(0, 0)))
})

test_that("tail indices are estimated from how far responses reach beyond the end quantiles", {
  set.seed(4)
  # Excesses in units of the tail scale: exponential (xi = 0) and Pareto-type.
  gpd <- function(n, xi) if (xi == 0) rexp(n) else (runif(n)^(-xi) - 1) / xi
  for (xi in c(0, 0.3, 0.6)) expect_lt(abs(tail_mle(gpd(20000, xi)) - xi), 0.05)
  expect_identical(tail_mle(gpd(49, 0.5)), 0)
  expect_identical(tail_mle(gpd(5000, 3)), max_tail_index)
  # With case weights a row counts as its weight in rows (relative to the
  # mean weight): weights 2 and 1 estimate what the rows repeated so would.
  z <- c(gpd(3000, 0.3), -rexp(3000))
  w <- rep(c(2, 1), 3000)
  expect_identical(tail_mle(z, w), tail_mle(rep(z, w)))
  expect_identical(tail_mle(z, rep(1, 6000)), tail_mle(z))
  # 40 rows beyond the end count as 80 when they weigh twice the mean.
  z <- c(gpd(40, 0.5), -rexp(4000))
  w <- c(rep(2, 40), rep(1, 4000)) / mean(c(rep(2, 40), rep(1, 4000)))
  expect_identical(tail_mle(z), 0)
  expect_gt(tail_mle(z, w), 0)
})

test_that("a weighted fit estimates its tails from the weighted rows", {
  # Normal noise under random weights: the rows beyond a weighted end
  # quantile are not a tenth of the rows, and counted unweighted they made a
  # heavy tail of normal noise (0.9 at the upper end on this set).
  set.seed(4)
  d <- data.frame(x1 = runif(300), x2 = rnorm(300))
  d$y <- 3 * d$x1 + (0.2 + d$x1) * rnorm(300)
  d$w <- rexp(300)
  fit <- veltrask(y ~ x1 + x2, data = d, weights = w)
  expect_true(all(fit$tail_index < 0.3))
})

test_that("a plain fit gives every type, before and after calibration (no bandwidth needed)", {
  d <- toy_frame(300)
  fit <- toy_fit(d[1:200, ])
  cal <- veltrask_calibrate(fit, d[201:300, ])
  new <- d[1:4, ]
  pdf(NULL)
  on.exit(dev.off())
  for (model in list(fit, cal)) {
    interval <- predict(model, new, type = "interval")
    expect_identical(dim(interval), c(4L, 2L))
    expect_equal(unname(predict(model, new, type = "cdf", y = interval[, 2], paired = TRUE)),
                 rep(0.95, 4), tolerance = 1e-9)
    expect_true(all(predict(model, new, type = "density", y = c(-1, 0, 1)) >= 0))
    expect_identical(dim(predict(model, new, type = "sample", n_draws = 7)), c(4L, 7L))
    shown <- veltrask_plot_density(model, new)
    expect_true(all(is.finite(shown$density)))
    # The density predict gives is the one the log score scores.
    q <- predict(model, new, calibrated = FALSE)
    y <- d$y[1:4]
    expect_equal(unname(predict(model, new, type = "density", y = y, paired = TRUE, calibrated = FALSE)),
                 unname(exp(-veltrask_log_score(q, y, tail_index = model$tail_index, average = FALSE))))
  }
})

test_that("rows of low noise are not blurred by the spread of the others", {
  set.seed(2)
  x <- runif(4000)
  train <- data.frame(x = x, y = rnorm(4000, sd = 0.1 + 2 * x))
  # The view is tested, not the number of trees: a fixed way of choosing it
  # (fewer trees leave every row's quantiles nearer the spread of all).
  fit <- veltrask(y ~ x, train, early_stopping = "holdout")
  test <- data.frame(x = runif(4000, 0, 0.1))
  test$y <- rnorm(4000, sd = 0.1 + 2 * test$x)
  interval <- predict(fit, test, type = "interval")
  truth <- 2 * qnorm(0.95) * (0.1 + 2 * test$x)
  expect_lt(mean(interval[, 2] - interval[, 1]) / mean(truth), 1.35)
  expect_gt(veltrask_coverage(interval, test$y)[["coverage"]], 0.8)
})

test_that("heavy tails are estimated and their wide intervals cover", {
  set.seed(6)
  make <- function(n) {
    x <- runif(n)
    data.frame(x = x, y = x + rcauchy(n))
  }
  fit <- veltrask(y ~ x, make(8000))
  expect_gt(min(fit$tail_index), 0.5)
  test <- make(8000)
  coverage <- veltrask_coverage(predict(fit, test, type = "interval", level = 0.98), test$y)
  expect_gt(coverage[["coverage"]], 0.95)
})

test_that("smoothing scales with each row's spread and every view follows it", {
  rows <- view_rows[c("normal", "skewed", "offset"), ]
  xi <- c(0.2, 0.5)
  share <- 0.1
  width <- distribution_view(rows, deciles, xi, 0, "kernel_width", smooth = share)[, 1]
  expect_equal(width, share * (rows[, 9] - rows[, 1]) / 0.8, ignore_attr = TRUE)
  q <- view("quantile", quantiles = probe_levels, rows = rows, tail_index = xi, smooth = share)
  for (i in seq_len(nrow(rows))) {
    at <- view("cdf", y = q[i, ], rows = rows[i, , drop = FALSE], tail_index = xi, smooth = share)
    # A spread of 0.03 at 1e6 holds only about eight digits of doubles.
    expect_equal(at[1, ], probe_levels, tolerance = if (i == 3) 1e-7 else 1e-9,
                 info = rownames(rows)[i])
    # The smoothed density is continuous and integrates the distribution function.
    f <- function(y) view("density", y = y, rows = rows[i, , drop = FALSE], tail_index = xi,
                          smooth = share)[1, ]
    # Pieces between the kinks: the knots moved by the kernel's half-width.
    ends <- q[i, c(2, 11)]
    kinks <- c(rows[i, ] - width[i], rows[i, ] + width[i])
    at <- sort(unique(c(ends, kinks[kinks > ends[1] & kinks < ends[2]])))
    pieces <- vapply(seq_len(length(at) - 1), function(j) {
      integrate(f, at[j], at[j + 1], rel.tol = 1e-11, abs.tol = 0)$value
    }, 0)
    expect_equal(sum(pieces), probe_levels[11] - probe_levels[2], tolerance = 1e-7)
  }
  set.seed(8)
  draws <- view("sample", n_draws = 40000, rows = rows[1:2, ], tail_index = xi, smooth = share)
  shares <- sapply(c(2, 7, 8), function(j) rowMeans(draws <= q[1:2, j]))
  expect_true(all(abs(shares - matrix(probe_levels[c(2, 7, 8)], 2, 3, byrow = TRUE)) < 0.01))
  # Far out the smoothed log score stays finite.
  expect_true(is.finite(veltrask_log_score(rows[1, , drop = FALSE], 1e5, quantiles = deciles,
                                           smooth = share)))
  expect_error(view("quantile", quantiles = 0.5, rows = rows, smooth = -1), "`smooth` must be at least 0")
  calibrated <- list(targets = deciles, calibration = make_level_calibration(runif(50), deciles))
  expect_error(predict_distribution(calibrated, rows, "cdf", y = 0, smooth = 0.1),
               "give `calibrated = FALSE` with `smooth`")
})
