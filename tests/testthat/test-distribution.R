# The Laplace-smoothed distribution (a `bandwidth` given), on prediction
# matrices built by hand: a fake fit that carries only what the distribution
# needs.
fake_fit <- function(levels, calibration = NULL) {
  list(targets = levels, calibration = calibration)
}
from_pred <- function(pred, levels, type, ..., bandwidth = NULL, calibration = NULL) {
  colnames(pred) <- level_names(length(levels))
  predict_distribution(fake_fit(levels, calibration), pred, type, ..., bandwidth = bandwidth)
}
laplace_density <- function(y, m, h) exp(-abs(y - m) / h) / (2 * h)
laplace_cdf_at <- function(y, m, h) ifelse(y < m, 0.5 * exp((y - m) / h), 1 - 0.5 * exp(-(y - m) / h))

deciles <- (1:9) / 10
normal_rows <- rbind(qnorm(deciles), 3 + 2 * qnorm(deciles))
odd_rows <- rbind(c(0, 0, 0, 1, 1, 5, 5, 5, 9), rep(2, 9))

test_that("the density is the derivative of the distribution function, for rising, flat and tied rows", {
  for (pred in list(normal_rows, odd_rows)) {
    for (h in c(0.05, 0.7)) {
      ends <- seq(-8, 14, length.out = 45)
      cdf <- from_pred(pred, deciles, "cdf", y = ends, bandwidth = h)
      expect_true(all(diff(t(cdf)) >= 0))
      for (i in seq_len(nrow(pred))) {
        f <- function(y) from_pred(pred[i, , drop = FALSE], deciles, "density", y = y, bandwidth = h)[1, ]
        pieces <- vapply(seq_len(length(ends) - 1), function(j) {
          integrate(f, ends[j], ends[j + 1], rel.tol = 1e-10, abs.tol = 1e-13)$value
        }, 0)
        expect_equal(cumsum(pieces), cdf[i, -1] - cdf[i, 1], tolerance = 1e-7)
      }
      expect_equal(from_pred(pred, deciles, "cdf", y = c(-200, 200), bandwidth = h),
                   cbind(c(0, 0), c(1, 1)), tolerance = 1e-12, ignore_attr = TRUE)
    }
  }
})

test_that("one level gives a Laplace distribution; one value per row matches the grid", {
  pred <- matrix(c(1, -2), 2)
  y <- c(-3, 0.5, 1, 4)
  h <- 0.8
  dens <- from_pred(pred, 0.5, "density", y = y, bandwidth = h)
  cdf <- from_pred(pred, 0.5, "cdf", y = y, bandwidth = h)
  expect_equal(dens, rbind(laplace_density(y, 1, h), laplace_density(y, -2, h)), ignore_attr = TRUE)
  expect_equal(cdf, rbind(laplace_cdf_at(y, 1, h), laplace_cdf_at(y, -2, h)), ignore_attr = TRUE)
  # The same distribution at any scale: a bandwidth of 1e-160 once gave NaN
  # (products of it underflowed), with one level as with flat end segments.
  for (scale in c(1e-160, 1e-300, 1e150)) {
    expect_equal(from_pred(pred * scale, 0.5, "density", y = y * scale, bandwidth = h * scale),
                 dens / scale, tolerance = 1e-12)
    expect_equal(from_pred(pred * scale, 0.5, "cdf", y = y * scale, bandwidth = h * scale), cdf,
                 tolerance = 1e-12)
    rows <- rbind(normal_rows, odd_rows)
    for (type in c("density", "cdf")) {
      at_scale <- from_pred(rows * scale, deciles, type, y = y * scale, bandwidth = 0.3 * scale)
      expect_equal(at_scale * if (type == "density") scale else 1,
                   from_pred(rows, deciles, type, y = y, bandwidth = 0.3), tolerance = 1e-9,
                   info = paste(type, scale))
    }
  }

  pred <- rbind(normal_rows, odd_rows)
  y <- c(-0.3, 4, 0.5, 2)
  grid_dens <- from_pred(pred, deciles, "density", y = y, bandwidth = 0.3)
  grid_cdf <- from_pred(pred, deciles, "cdf", y = y, bandwidth = 0.3)
  expect_equal(from_pred(pred, deciles, "density", y = y, bandwidth = 0.3, paired = TRUE),
               diag(grid_dens), tolerance = 1e-14, ignore_attr = TRUE)
  expect_equal(from_pred(pred, deciles, "cdf", y = y, bandwidth = 0.3, paired = TRUE),
               diag(grid_cdf), tolerance = 1e-14, ignore_attr = TRUE)
})

test_that("a model predicting normal quantiles gives the normal distribution's levels and quantiles", {
  h <- 1e-3
  # The distribution function at each predicted quantile is its level.
  cdf <- from_pred(normal_rows[1, , drop = FALSE], deciles, "cdf", y = qnorm(deciles), bandwidth = h)
  expect_equal(cdf[1, ], deciles, tolerance = 2e-3)
  # The tails continue the end segments' density: near the normal's own
  # tail quantiles.
  tails <- from_pred(normal_rows[1, , drop = FALSE], deciles, "quantile",
                     quantiles = c(0.01, 0.05, 0.95, 0.99), bandwidth = h)
  expect_equal(tails[1, ], qnorm(c(0.01, 0.05, 0.95, 0.99)), tolerance = 0.05, ignore_attr = TRUE)
  # Inside the fitted levels: straight lines between the predicted quantiles.
  q <- from_pred(normal_rows, deciles, "quantile", quantiles = c(0.1, 0.25, 0.5, 0.9))
  want <- c(qnorm(0.1), (qnorm(0.2) + qnorm(0.3)) / 2, 0, qnorm(0.9))
  expect_equal(q[1, ], want, ignore_attr = TRUE)
  expect_equal(q[2, ], 3 + 2 * want, ignore_attr = TRUE)
  expect_identical(colnames(q), c("10%", "25%", "50%", "90%"))
  # Beyond them: the levels of the smoothed distribution, joined without a
  # step to the fitted ones.
  levels <- c(0.001, 0.02, 0.05, 0.0999, 0.9001, 0.95, 0.999)
  for (bandwidth in c(0.05, 0.5)) {
    tails <- from_pred(normal_rows, deciles, "quantile", quantiles = levels, bandwidth = bandwidth)
    for (i in 1:2) {
      at <- from_pred(normal_rows[i, , drop = FALSE], deciles, "cdf", y = tails[i, ], bandwidth = bandwidth)
      expect_equal(at[1, ], levels, tolerance = 1e-10)
    }
    all_levels <- from_pred(normal_rows, deciles, "quantile", quantiles = seq(0.005, 0.995, 0.005),
                            bandwidth = bandwidth)
    expect_true(all(diff(t(all_levels)) >= 0))
  }
})

test_that("draws follow the distribution and repeat under a seed", {
  set.seed(11)
  a <- from_pred(normal_rows, deciles, "sample", n_draws = 20000, bandwidth = 0.4)
  set.seed(11)
  b <- from_pred(normal_rows, deciles, "sample", n_draws = 20000, bandwidth = 0.4)
  expect_identical(a, b)
  expect_identical(dim(a), c(2L, 20000L))
  y <- seq(-4, 9, by = 0.25)
  cdf <- from_pred(normal_rows, deciles, "cdf", y = y, bandwidth = 0.4)
  for (i in 1:2) {
    # Kolmogorov distance within the 99.9% bound for 20000 draws.
    expect_lt(max(abs(ecdf(a[i, ])(y) - cdf[i, ])), 1.95 / sqrt(20000))
  }
})

test_that("a level given in double precision is the fitted level the model keeps in single", {
  single <- float_levels(9)
  q <- from_pred(normal_rows, single, "quantile", quantiles = c(0.1, 0.9))
  expect_identical(unname(q), normal_rows[, c(1, 9)])
})

test_that("interval, cdf and sample arguments are checked", {
  cases <- list(
    list(list(type = "interval", level = 1), "`level` must be less than 1"),
    list(list(type = "interval", level = 0), "`level` must be greater than 0"),
    list(list(type = "quantile", quantiles = c(0.5, 1)), "strictly between 0 and 1; 1 does not"),
    list(list(type = "quantile", quantiles = "a"), "`quantiles` must be a numeric vector"),
    list(list(type = "density", quantiles = 0.5, y = 1), "`quantiles` is only used with"),
    list(list(type = "sample", y = 1), "`y` is only used with"),
    list(list(type = "sample", n_draws = 0), "`n_draws` must be at least 1"),
    list(list(type = "cdf", y = c(1, 2, 3), paired = TRUE), "one value per row of `newdata` \\(2\\)"),
    list(list(type = "cdf", y = NA_real_), "`y` must contain finite numbers"),
    list(list(type = "interval", monotone = FALSE), "`monotone = FALSE` cannot be used")
  )
  for (case in cases) {
    args <- c(list(object = fake_fit(deciles), pred = normal_rows, bandwidth = 0.3), case[[1]])
    expect_error(do.call(predict_distribution, args), case[[2]])
  }
})

test_that("predict() on a fit: the new types agree with the quantiles and with each other", {
  d <- toy_frame()
  fit <- toy_fit(d)
  new <- d[1:5, ]
  q <- predict(fit, new)
  expect_identical(predict(fit, new, quantiles = fit$targets), q)
  interval <- predict(fit, new, type = "interval", level = 0.6)
  expect_identical(colnames(interval), c("lower", "upper"))
  expect_equal(unname(interval), unname(q[, c(2, 8)]))
  h <- 0.5
  wide <- predict(fit, new, type = "interval", level = 0.95, bandwidth = h)
  expect_true(all(wide[, 1] < q[, 1] & wide[, 2] > q[, 9]))
  cdf <- predict(fit, new, type = "cdf", y = wide[, 2], paired = TRUE, bandwidth = h)
  expect_equal(unname(cdf), rep(0.975, 5), tolerance = 1e-8)
  expect_identical(names(cdf), rownames(new))
  set.seed(5)
  draws <- predict(fit, new, type = "sample", n_draws = 3, bandwidth = h)
  expect_identical(dim(draws), c(5L, 3L))
  # The density is the native one, weighted by the span of the levels, plus
  # the two smoothed tails.
  y <- seq(min(q[, 1]) - 2, max(q[, 9]) + 2, length.out = 40)
  dens <- predict(fit, new, type = "density", y = y, bandwidth = h)
  middle <- .Call(predict_cde_pgb_cpp, unname(q), fit$targets, y, h)
  k <- length(fit$targets)
  tails <- veltrask:::tail_density(unname(q), fit$targets, matrix(y, 5, 40, byrow = TRUE), h)
  expect_equal(unname(dens), (fit$targets[k] - fit$targets[1]) * middle + tails,
               tolerance = 1e-14)
})

test_that("the tail indices of a large fit come from evenly spaced rows across all of them", {
  for (n in c(1, 49999, 50000, 50001, 262877, 1e6)) {
    rows <- veltrask:::tail_sample(n)
    expect_equal(length(rows), min(n, 50000))
    expect_equal(range(rows), c(1, n))
    expect_false(is.unsorted(rows, strictly = TRUE))
    # No stretch of the data is left out: the gaps are as even as whole rows allow.
    if (n > 1) expect_lte(max(diff(rows)), ceiling((n - 1) / (length(rows) - 1)))
  }
})
