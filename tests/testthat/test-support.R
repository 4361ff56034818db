# Responses with point masses: the support a fit finds or is given, and the
# distribution with masses on it, whose every view must agree with the others.

count_frame <- function(n = 1500, seed = 11) {
  set.seed(seed)
  d <- data.frame(x1 = runif(n), x2 = runif(n))
  d$y <- rpois(n, exp(-0.5 + 2 * d$x1 + 0.3 * d$x2))
  d
}

count_fit <- function(d = count_frame(), ...) {
  set.seed(2)
  veltrask(y ~ x1 + x2, data = d, n_rounds = 40, early_stopping = FALSE, ...)
}

zero_frame <- function(n = 1500, seed = 12) {
  set.seed(seed)
  d <- data.frame(x = runif(n))
  d$y <- ifelse(runif(n) < 0.2 + 0.4 * d$x, 0, rgamma(n, 2, 1 / (1 + 2 * d$x)))
  d
}

test_that("the support is found in counts and atoms, never in ordinary continuous data", {
  set.seed(5)
  n <- 2000
  prices <- round(exp(rnorm(n, 5, 0.6)))                   # whole units, ties, not counts
  cents <- round(exp(rnorm(n, 2, 0.5)), 2)                 # to the cent
  expect_identical(veltrask:::detect_support(prices)$type, "continuous")
  expect_gt(sum(duplicated(prices)), 500)                  # they do tie
  expect_identical(veltrask:::detect_support(cents)$type, "continuous")
  expect_identical(veltrask:::detect_support(MASS::Boston$medv)$type, "continuous")
  expect_identical(veltrask:::detect_support(rnorm(n))$type, "continuous")
  expect_identical(veltrask:::detect_support(rpois(10, 3))$type, "continuous")  # too few rows
  cases <- list(
    list(rpois(n, 4), "integer", 0),
    list(rbinom(n, 1, 0.3), "integer", 0),
    list(rpois(n, 4) - rpois(n, 4), "integer", -Inf),      # signed: unbounded below
    list(ifelse(runif(n) < 0.3, 0, rexp(n)), "atoms", NA),  # exact zeros, continuous above
    list(pmin(rnorm(n), 1), "atoms", NA))                   # censored above
  for (case in cases) {
    s <- veltrask:::detect_support(case[[1]])
    expect_identical(s$type, case[[2]])
    if (case[[2]] == "integer") expect_identical(s$lower, case[[3]])
  }
  censored <- veltrask:::detect_support(pmin(rnorm(n), 1))
  expect_true(censored$ceiling)
  expect_false(censored$floor)
})

test_that("a declared support is checked against the training responses", {
  d <- count_frame(300)
  cases <- list(
    list("discrete", "`support` must be one of"),
    list(c(0, 1, 2), "must hold every training response value"),
    list(list(at = 0), "list(atoms = v)"),
    list(NA_real_, "`support` must be \"auto\""))
  for (case in cases) {
    expect_error(veltrask(y ~ x1, data = d, n_rounds = 2, support = case[[1]]), case[[2]], fixed = TRUE)
  }
  d$y <- d$y + 0.5
  expect_error(veltrask(y ~ x1, data = d, n_rounds = 2, support = "integer"),
               "needs whole-number responses", fixed = TRUE)
  expect_identical(veltrask(y ~ x1, data = d, n_rounds = 2, support = sort(unique(d$y)))$support$type,
                   "points")
})

test_that("a continuous support predicts exactly what the fit did before supports existed", {
  d <- count_frame(400)
  fit <- count_fit(d, support = "continuous")
  found <- count_fit(d)
  expect_identical(found$support$type, "integer")
  expect_null(veltrask:::fit_support(fit))
  q <- predict(fit, d)
  expect_false(inherits(q, "veltrask_quantiles"))
  # The same trees; only the distribution differs.
  expect_identical(q, attr(predict(found, d), "distribution")$curve)
  cdf <- predict(fit, d, type = "cdf", y = c(0, 1.5))
  expect_identical(cdf, veltrask:::distribution_view(unname(q), veltrask:::model_levels(fit),
                                                     fit$tail_index, c(0, 1.5), "cdf",
                                                     per_row = FALSE) |> `dimnames<-`(dimnames(cdf)))
  expect_identical(unname(predict(fit, d[1:3, ], type = "mass", y = 2)), matrix(0, 3, 1))
})

test_that("every view of a count fit's distribution agrees with every other", {
  d <- count_frame()
  fit <- count_fit(d)
  new <- d[1:60, ]
  y <- new$y
  levels <- c(0.01, 0.05, 0.1, 0.25, 0.5, 0.75, 0.9, 0.95, 0.99)
  q <- predict(fit, new, quantiles = levels)
  expect_true(all(q == round(q) & q >= 0))
  # F(Q(p)) >= p > F(Q(p) - 1): Q is the least count whose F reaches p.
  for (j in seq_along(levels)) {
    f <- predict(fit, new, type = "cdf", y = q[, j], paired = TRUE)
    below <- predict(fit, new, type = "cdf", y = q[, j] - 1, paired = TRUE)
    expect_true(all(f >= levels[j]))
    expect_true(all(below < levels[j]))
  }
  # F steps at the counts and is flat between; masses are its steps.
  counts <- 0:60
  cdf <- predict(fit, new, type = "cdf", y = counts)
  expect_identical(cdf, predict(fit, new, type = "cdf", y = counts + 0.5))
  mass <- predict(fit, new, type = "mass", y = counts)
  expect_equal(mass, cdf - cbind(0, cdf[, -ncol(cdf)]), tolerance = 1e-12)
  expect_true(all(predict(fit, new, type = "mass", y = c(-1, 0.5, 2.25)) == 0))
  expect_true(all(predict(fit, new, type = "cdf", y = -1e-9) == 0))
  expect_true(all(predict(fit, new, type = "density", y = c(0.3, 2, 7)) == 0))
  # Draws are the quantiles at the uniforms drawn, row by row within a draw.
  set.seed(8)
  draws <- predict(fit, new[1:20, ], type = "sample", n_draws = 3)
  set.seed(8)
  u <- matrix(runif(20 * 3), 20, 3)
  for (k in 1:3) {
    expect_identical(unname(draws[, k]),
                     vapply(1:20, function(i) unname(predict(fit, new[i, ], quantiles = u[i, k])[1, 1]), 0))
  }
  # Intervals are nested quantiles.
  wide <- predict(fit, new, type = "interval", level = 0.9)
  narrow <- predict(fit, new, type = "interval", level = 0.5)
  expect_identical(unname(wide), unname(q[, c("5%", "95%")]))
  expect_true(all(wide[, 1] <= narrow[, 1] & narrow[, 2] <= wide[, 2]))
  # Scores: the CRPS is the sum over counts of (F(j) - [j >= y])^2, the log
  # score the log of the mass at y.
  fitted <- predict(fit, new)
  expect_s3_class(fitted, "veltrask_quantiles")
  crps <- veltrask_crps(fitted, y, tail_index = fit$tail_index, average = FALSE)
  far <- 0:3000
  direct <- rowSums((predict(fit, new, type = "cdf", y = far) - outer(y, far, "<="))^2)
  expect_equal(unname(crps), unname(direct), tolerance = 1e-9)
  score <- veltrask_log_score(fitted, y, tail_index = fit$tail_index, average = FALSE)
  expect_equal(unname(score), -log(unname(predict(fit, new, type = "mass", y = y, paired = TRUE))),
               tolerance = 1e-14)
  # Rows taken from the quantiles keep their distribution; changed quantiles
  # are refused; a plain matrix of the fitted quantiles with the support
  # scores the same.
  expect_identical(veltrask_crps(fitted[5:9, ], y[5:9], tail_index = fit$tail_index, average = FALSE),
                   crps[5:9])
  expect_error(veltrask_crps(fitted + 1, y), "differ from those of the distribution", fixed = TRUE)
  expect_identical(veltrask_crps(attr(fitted, "distribution")$curve, y, tail_index = fit$tail_index,
                                 support = "integer", average = FALSE), crps)
  expect_error(veltrask_log_score(fitted, y, smooth = 0.1), "smooths a continuous distribution",
               fixed = TRUE)
  expect_error(predict(fit, new, type = "density", y = 1, smooth = 0.1),
               "smooths a continuous distribution", fixed = TRUE)
  # The fitted levels' quantiles are the distribution's; `monotone = FALSE`
  # still gives the raw fitted values.
  plain <- veltrask:::plain_quantiles
  expect_identical(plain(fitted), plain(predict(fit, new, quantiles = veltrask:::model_levels(fit))))
  expect_false(all(predict(fit, new, monotone = FALSE) == round(predict(fit, new, monotone = FALSE))))
})

test_that("a zero-inflated response gets a mass at zero and a continuous part above", {
  d <- zero_frame()
  set.seed(3)
  fit <- veltrask(y ~ x, data = d, n_rounds = 60, early_stopping = FALSE)
  expect_identical(fit$support$type, "atoms")
  expect_true(fit$support$floor)
  new <- d[1:40, ]
  zero <- predict(fit, new, type = "mass", y = 0, paired = FALSE)[, 1]
  expect_true(all(zero > 0.05))
  expect_identical(unname(predict(fit, new, type = "cdf", y = -1e-6)[, 1]), rep(0, 40))
  expect_equal(predict(fit, new, type = "cdf", y = 0)[, 1], zero, tolerance = 1e-15)
  # Above the atom's cell: continuous, positive density, no other masses.
  above <- c(2, 4, 8)
  expect_true(all(predict(fit, new, type = "density", y = above) > 0))
  expect_true(all(predict(fit, new, type = "mass", y = above) == 0))
  # Quantiles below the mass are the atom; above it, F(Q(p)) = p.
  q_low <- predict(fit, new, quantiles = 0.03)
  expect_true(all(q_low == 0))
  p <- pmin(zero + 0.2, 0.95)
  for (i in 1:5) {
    qi <- predict(fit, new[i, ], quantiles = p[i])[1, 1]
    expect_equal(predict(fit, new[i, ], type = "cdf", y = qi)[1, 1], p[i], tolerance = 1e-12)
  }
  # The CRPS is the integral of (F - [z >= y])^2: against a fine sum.
  fitted <- predict(fit, new[1:5, ])
  crps <- veltrask_crps(fitted, new$y[1:5], tail_index = fit$tail_index, average = FALSE)
  h <- 1 / 512
  z <- seq(-20 + h / 2, 300, by = h)
  cdf <- predict(fit, new[1:5, ], type = "cdf", y = z)
  direct <- rowSums((cdf - outer(new$y[1:5], z, "<="))^2) * h
  expect_equal(unname(crps), unname(direct), tolerance = 2e-3)
  expect_equal(veltrask_log_score(fitted, c(0, 0, 0, 0, 0), tail_index = fit$tail_index, average = FALSE),
               -log(zero[1:5]), tolerance = 1e-14, ignore_attr = TRUE)
})

test_that("a calibrated count fit is one distribution on its support", {
  d <- count_frame(2400)
  set.seed(2)
  own <- veltrask(y ~ x1 + x2, data = d[1:1800, ])
  given <- veltrask_calibrate(count_fit(d[1:1200, ]), d[1201:1800, ])
  new <- d[1801:1860, ]
  y <- new$y
  for (fit in list(own, given)) {
    expect_false(is.null(fit$calibration))
    levels <- c(0.005, 0.05, 0.25, 0.5, 0.75, 0.95, 0.995)
    q <- predict(fit, new, quantiles = levels)
    expect_true(all(q == round(q) & q >= 0))
    expect_false(identical(unclass(q), unclass(predict(fit, new, quantiles = levels, calibrated = FALSE))))
    for (j in seq_along(levels)) {
      expect_true(all(predict(fit, new, type = "cdf", y = q[, j], paired = TRUE) >= levels[j]))
      expect_true(all(predict(fit, new, type = "cdf", y = q[, j] - 1, paired = TRUE) < levels[j]))
    }
    counts <- 0:400
    cdf <- predict(fit, new, type = "cdf", y = counts)
    mass <- predict(fit, new, type = "mass", y = counts)
    # Differences of a distribution function near 1 keep only its last
    # digits: 400 of them add up to some 1e-12 of the masses' total.
    expect_equal(mass, cdf - cbind(0, cdf[, -ncol(cdf)]), tolerance = 1e-10)
    expect_equal(unname(rowSums(mass)), rep(1, nrow(new)), tolerance = 1e-9)
    set.seed(8)
    draws <- predict(fit, new, type = "sample", n_draws = 2)
    set.seed(8)
    u <- matrix(runif(nrow(new) * 2), nrow(new), 2)
    expect_identical(unname(draws[, 2]),
                     vapply(seq_len(nrow(new)), function(i) unname(predict(fit, new[i, ], quantiles = u[i, 2])[1, 1]), 0))
    wide <- predict(fit, new, type = "interval", level = 0.9)
    narrow <- predict(fit, new, type = "interval", level = 0.5)
    expect_true(all(wide[, 1] <= narrow[, 1] & narrow[, 2] <= wide[, 2]))
    # The quantiles predict() gives score as the calibrated distribution, the
    # same as the fit's own scores and the sum over the counts.
    fitted <- predict(fit, new)
    crps <- veltrask_crps(fitted, y, average = FALSE)
    expect_equal(crps, veltrask_crps(fit, y, newdata = new, average = FALSE), tolerance = 1e-14)
    expect_equal(unname(crps), unname(rowSums((cdf - outer(y, counts, "<="))^2)), tolerance = 1e-9)
    expect_equal(veltrask_log_score(fitted, y, average = FALSE),
                 -log(predict(fit, new, type = "mass", y = y, paired = TRUE)), tolerance = 1e-14)
    # Contributions add up to the quantiles on the support, calibrated or not.
    for (calibrated in c(TRUE, FALSE)) {
      ct <- predict(fit, new[1:10, ], type = "contribution", calibrated = calibrated)
      expect_equal(apply(ct, c(1, 3), sum),
                   unclass(veltrask:::plain_quantiles(predict(fit, new[1:10, ], calibrated = calibrated))),
                   tolerance = 1e-9)
      expect_identical(utils::tail(dimnames(ct)[[2]], 1), "(support)")
    }
  }
})

test_that("calibrated count intervals keep both one-sided guarantees on new rows", {
  set.seed(21)
  n <- 9000
  d <- data.frame(x1 = runif(n), x2 = runif(n))
  d$y <- rpois(n, exp(-0.5 + 2 * d$x1 + 0.3 * d$x2))
  # Quantiles far too narrow (grown on 300 rows until they fit them), made
  # honest by rows of its own.
  set.seed(5)
  narrow <- veltrask(y ~ x1 + x2, data = d[1:300, ], n_rounds = 300, min_node_size = 5,
                     early_stopping = FALSE)
  fit <- veltrask_calibrate(narrow, d[2001:3000, ])
  new <- d[3001:n, ]
  for (level in c(0.5, 0.8, 0.9)) {
    iv <- predict(fit, new, type = "interval", level = level)
    alpha <- (1 - level) / 2
    expect_lt(mean(new$y < iv[, 1]), alpha + 0.012)
    expect_lt(mean(new$y > iv[, 2]), alpha + 0.012)
    raw <- predict(fit, new, type = "interval", level = level, calibrated = FALSE)
    if (level > 0.5) expect_gt(mean(new$y < raw[, 1] | new$y > raw[, 2]), 2 * alpha + 0.05)
  }
  print_line <- capture.output(print(fit))
  expect_match(print_line, "shifts of the quantiles by level, from 1000 rows given", all = FALSE, fixed = TRUE)
  # The coverage it reports is that of the intervals on the support.
  rows <- d[2001:3000, ]
  raw <- predict(fit, rows, type = "interval", level = 0.9, calibrated = FALSE)
  expect_equal(fit$calibration$coverage["uncalibrated", "90%"],
               mean(rows$y >= raw[, 1] & rows$y <= raw[, 2]))
})

test_that("a calibrated zero-inflated fit keeps atoms as wide as the fitted levels make them", {
  d <- zero_frame(3000)
  set.seed(3)
  fit <- veltrask(y ~ x, data = d[1:2000, ])
  expect_identical(fit$support$type, "atoms")
  new <- d[2001:2100, ]
  expect_true(all(predict(fit, new, type = "cdf", y = -1e-6) == 0))
  q <- predict(fit, new, quantiles = c(0.01, 0.5, 0.99))
  expect_true(all(q[, 1] == 0))
  # With every shift 0 the calibrated distribution is the uncalibrated one
  # where both are built from the same fitted quantiles: the atom's mass.
  still <- fit
  still$calibration$shift[] <- 0
  still <- veltrask:::seal_fit(still)
  zero <- predict(fit, new, type = "mass", y = 0, calibrated = FALSE)[, 1]
  body <- zero >= 0.12
  expect_gt(sum(body), 20)
  expect_equal(predict(still, new, type = "mass", y = 0)[body, 1], zero[body], tolerance = 1e-6)
  expect_true(all(predict(fit, new, type = "density", y = c(3, 6)) > 0))
})

test_that("a count fit is saved with its support, sealed, and plots its masses", {
  d <- count_frame(400)
  fit <- count_fit(d)
  saved <- unserialize(serialize(fit, NULL))
  expect_identical(predict(saved, d[1:5, ], type = "mass", y = 0:3),
                   predict(fit, d[1:5, ], type = "mass", y = 0:3))
  bad <- unserialize(serialize(fit, NULL))
  bad$support$lower <- -Inf
  expect_error(predict(bad, d[1:5, ]), "field `support` differs from the saved fit", fixed = TRUE)
  expect_output(print(fit), "support:    whole numbers from 0; found in the training responses",
                fixed = TRUE)
  path <- tempfile(fileext = ".png")
  grDevices::png(path)
  on.exit({
    grDevices::dev.off()
    unlink(path)
  })
  shown <- veltrask_plot_density(fit, d, rows = 1:3)
  expect_identical(shown$mass, predict(fit, d[1:3, ], type = "mass", y = shown$points))
  expect_true(all(shown$points == round(shown$points)))
})
