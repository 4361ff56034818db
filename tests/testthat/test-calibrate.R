# Conformal calibration in the quantile domain: per-level shifts of the
# quantiles, CQR's constant widenings, the fit's own calibration from its
# held-out, validation or out-of-fold rows, and the calibrations of earlier
# versions. Fixtures: a model too narrow by half for its standard normal
# responses, rows whose predicted quantiles are the same for every row.
deciles <- (1:9) / 10
narrow_rows <- function(n, q = 0.5 * qnorm(deciles)) {
  matrix(q, n, length(q), byrow = TRUE, dimnames = list(NULL, level_names(9)))
}
shift_fake <- function(pred, y, method = "shift", weights = NULL) {
  list(targets = deciles,
       calibration = make_calibration(unname(pred), y, deciles, c(0, 0), method, "rows", weights))
}
level_fake <- function(pred, y) {
  pit <- distribution_view(unname(pred), deciles, c(0, 0), y, "cdf", per_row = TRUE)[, 1]
  list(targets = deciles, calibration = suppressWarnings(make_level_calibration(pit, deciles)))
}
# Local maxima of a row's density over the central 99.9% of its levels,
# from the exact mean density between neighbouring quantiles.
density_modes <- function(fit, row) {
  p <- seq(0.0005, 0.9995, length.out = 4000)
  q <- predict_distribution(fit, row, "quantile", quantiles = p)[1, ]
  if (any(!is.finite(q))) return(NA_integer_)
  f <- unname(diff(p) / pmax(diff(q), 1e-300))
  f <- f[c(TRUE, abs(diff(f)) > 1e-6 * pmax(f[-1], f[-length(f)]))]
  k <- length(f)
  sum(f[2:(k - 1)] > f[1:(k - 2)] & f[2:(k - 1)] > f[3:k]) + (f[1] > f[2]) + (f[k] > f[k - 1])
}

test_that("calibrated intervals cover their level on exchangeable data", {
  set.seed(42)
  reps <- 300
  # With 49 rows the ends of these intervals are order statistics of the
  # residuals: the 5th and 45th, the 10th and 40th of 49, so they cover
  # exactly (45 - 5) / 50 and (40 - 10) / 50 on average.
  levels <- c(0.8, 0.6)
  exact <- c(0.8, 0.6)
  coverage <- matrix(NA_real_, reps, 2)
  for (r in seq_len(reps)) {
    fit <- shift_fake(narrow_rows(49), rnorm(49))
    y <- rnorm(200)
    for (j in 1:2) {
      interval <- predict_distribution(fit, narrow_rows(200), "interval", level = levels[j])
      coverage[r, j] <- veltrask_coverage(interval, y)[["coverage"]]
    }
  }
  se <- apply(coverage, 2, sd) / sqrt(reps)
  expect_true(all(abs(colMeans(coverage) - exact) < 4 * se))
  raw <- predict_distribution(list(targets = deciles), narrow_rows(1), "interval", level = 0.8)
  expect_lt(2 * pnorm(raw[1, 2]) - 1, 0.5)
})

test_that("a calibrated distribution is one distribution: nested intervals, views that agree, exact scores", {
  set.seed(7)
  for (method in calibration_methods) {
    fit <- shift_fake(narrow_rows(300) + rnorm(300, sd = 0.3), rnorm(300))
    pred <- narrow_rows(3) + c(0, 1, -2)
    widths <- vapply(seq(0.5, 0.99, by = 0.01), function(l) {
      iv <- predict_distribution(fit, pred, "interval", level = l)
      iv[, 2] - iv[, 1]
    }, numeric(3))
    expect_true(all(diff(t(widths)) >= 0), info = method)
    # The distribution function at a calibrated quantile gives its level,
    # inside the calibration's levels, between them and in the tails.
    p <- c(0.0001, 0.01, 0.1, 0.37, 0.5, 0.9, 0.99, 0.9999)
    q <- predict_distribution(fit, pred, "quantile", quantiles = p)
    for (i in 1:3) {
      at <- predict_distribution(fit, pred[i, , drop = FALSE], "cdf", y = q[i, ])
      expect_equal(at[1, ], p, tolerance = 1e-9, info = method)
    }
    # The density integrates to the distribution function between its kinks.
    f <- function(y) predict_distribution(fit, pred[1, , drop = FALSE], "density", y = y)[1, ]
    kinks <- predict_distribution(fit, pred[1, , drop = FALSE], "quantile",
                                  quantiles = calibration_grid(fit$calibration))[1, ]
    ends <- sort(c(-3, 3, kinks[kinks > -3 & kinks < 3]))
    pieces <- vapply(seq_len(length(ends) - 1), function(j) {
      integrate(f, ends[j], ends[j + 1], rel.tol = 1e-11, abs.tol = 0)$value
    }, 0)
    cdf <- predict_distribution(fit, pred[1, , drop = FALSE], "cdf", y = c(-3, 3))
    expect_equal(sum(pieces), cdf[1, 2] - cdf[1, 1], tolerance = 1e-8, info = method)
    # Draws follow the distribution function.
    set.seed(1)
    draws <- predict_distribution(fit, pred[1, , drop = FALSE], "sample", n_draws = 4000)[1, ]
    u <- predict_distribution(fit, pred[1, , drop = FALSE], "cdf", y = draws)[1, ]
    expect_gt(ks.test(u, "punif")$p.value, 0.001)
  }
})

test_that("with no shift the calibrated distribution is the uncalibrated one, curved tails too", {
  # Heavy tails (index 0.4) curve strongly beyond the outer deciles; chords
  # between the calibration's tail levels alone (a factor 2 to 2.5 apart)
  # flattened them and scored 0.01 worse in log score.
  set.seed(3)
  pred <- narrow_rows(6000, qnorm(deciles)) + rnorm(6000)
  tails <- c(0.4, 0.4)
  raw <- list(targets = deciles, tail_index = tails)
  y <- predict_distribution(raw, pred, "sample", n_draws = 1)[, 1]
  fit <- raw
  fit$calibration <- make_calibration(pred, y, deciles, tails)
  fit$calibration$shift[] <- 0
  expect_gt(length(calibration_grid(fit$calibration)), length(fit$calibration$levels))
  log_raw <- veltrask_log_score(pred, y, tail_index = tails)
  shifted <- shifted_curve(pred, deciles, tails, fit$calibration)
  log_none <- veltrask_log_score(shifted, y, quantiles = calibration_grid(fit$calibration),
                                 tail_index = tails)
  expect_lt(abs(log_none - log_raw), 0.002)
  # At the calibration's own levels it is the uncalibrated distribution exactly.
  p <- fit$calibration$levels
  expect_equal(predict_distribution(fit, pred[1:5, ], "quantile", quantiles = p),
               predict_distribution(raw, pred[1:5, ], "quantile", quantiles = p),
               tolerance = 1e-12, ignore_attr = TRUE)
})

test_that("a fit's own scores are those of its whole calibrated distribution", {
  d <- toy_frame(300)
  fit <- veltrask_calibrate(toy_fit(d[1:150, ]), d[151:250, ])
  new <- d[251:300, ]
  # The CRPS is twice the pinball loss integrated over the levels.
  p <- (seq_len(2000) - 0.5) / 2000
  q <- predict(fit, new, quantiles = p)
  pinball <- mean((new$y - q) * (matrix(p, nrow(q), length(p), byrow = TRUE) - (new$y < q)))
  crps <- veltrask_crps(fit, new$y, newdata = new)
  expect_equal(crps, 2 * pinball, tolerance = 1e-4)
  grid <- calibration_grid(fit$calibration)
  shifted <- shifted_curve(unname(predict(fit, new, calibrated = FALSE)), model_levels(fit),
                           fit_tails(fit), fit$calibration)
  expect_identical(unname(veltrask_crps(fit, new$y, newdata = new, average = FALSE)),
                   veltrask_crps(shifted, new$y, quantiles = grid, tail_index = fit$tail_index,
                                 average = FALSE))
  expect_equal(unname(predict(fit, new, quantiles = grid)), shifted, tolerance = 1e-12)
  expect_equal(veltrask_log_score(fit, new$y, newdata = new, average = FALSE),
               -log(predict(fit, new, type = "density", y = new$y, paired = TRUE)), tolerance = 1e-12)
  expect_error(veltrask_crps(fit, new$y), "`newdata` \\(the rows to score\\) is required")
  expect_error(veltrask_crps(fit, new$y, newdata = new, tail_index = 0.2), "`tail_index` cannot be used")
  expect_error(veltrask_crps(q, new$y, newdata = new), "`newdata` is only used when `pred` is a fit")
})

# Each property on a small fixture that the map of the levels through PIT
# values (the calibration of earlier versions) fails.
test_that("a calibration row far beyond the tails moves no quantile by more than its neighbours' spread", {
  set.seed(1)
  pred <- narrow_rows(200)
  y <- c(rnorm(199), 1e6)
  p <- c(0.001, 0.005, 0.5, 0.99, 0.995, 0.999)
  row <- pred[1, , drop = FALSE]
  moved <- function(make) {
    with <- predict_distribution(make(pred, y), row, "quantile", quantiles = p)
    without <- predict_distribution(make(pred[-200, ], y[-200]), row, "quantile", quantiles = p)
    max(abs(with - without))
  }
  # The far row takes one rank: the shifts move to a neighbouring order
  # statistic of the other rows' residuals.
  expect_lt(moved(shift_fake), 0.25)
  old <- suppressWarnings(moved(level_fake))
  expect_true(is.na(old) || old > 1)
  fit <- shift_fake(pred, y)
  expect_true(all(is.finite(predict_distribution(fit, row, "quantile", quantiles = c(1e-10, 1 - 1e-10)))))
})

test_that("a tail asking for the opposite of the body leaves the fitted levels their own shifts", {
  # Responses 0.3 below the deciles of the rows (the body wants -0.3), and a
  # lower tail far heavier than theirs (index 0.8), which wants the extreme
  # lower quantiles raised. Pooled with the tail, the lower deciles rose
  # instead, and the 80% interval missed the responses below it.
  set.seed(9)
  n <- 6000
  pred <- narrow_rows(n, qnorm(deciles))
  y <- rnorm(n) - 0.3
  fit <- list(targets = deciles, tail_index = c(0.8, 0),
              calibration = make_calibration(pred, y, deciles, c(0.8, 0)))
  cal <- fit$calibration
  at <- distribution_view(pred, deciles, c(0.8, 0), cal$levels, "quantile")
  own <- vapply(seq_along(cal$levels), function(m) conformal_value(y - at[, m], cal$levels[m]), 0)
  tail <- cal$levels < 0.1
  expect_true(any(own[tail] > 0))
  # The levels of the body away from the tails keep their own shifts.
  body <- cal$levels >= 0.2 & cal$levels <= 0.8
  expect_lt(max(abs(cal$shift[body] - own[body])), 0.03)
  expect_true(all(cal$shift[tail] <= cal$shift[which(cal$levels == 0.1)]))
  new <- rnorm(20000) - 0.3
  interval <- predict_distribution(fit, narrow_rows(20000, qnorm(deciles)), "interval", level = 0.8)
  expect_equal(mean(new < interval[, 1]), 0.1, tolerance = 0.01 / 0.1)
  expect_equal(mean(new >= interval[, 1] & new <= interval[, 2]), 0.8, tolerance = 0.015 / 0.8)
})

test_that("on a bimodal truth the calibrated density keeps two modes and scores better than the raw one", {
  set.seed(5)
  bimodal <- function(n) ifelse(runif(n) < 0.5, -2, 2) + 0.3 * rnorm(n)
  # A model whose deciles are those of the truth, squeezed to 0.7 of their
  # distance from 0.
  raw <- narrow_rows(1, 0.7 * stats::quantile(bimodal(1e5), deciles, names = FALSE))
  y <- bimodal(300)
  new <- bimodal(3000)
  plain <- list(targets = deciles)
  log_score <- function(fit) {
    mean(-log(predict_distribution(fit, raw[rep(1, 3000), ], "density", y = new, paired = TRUE)))
  }
  fit <- shift_fake(raw[rep(1, 300), ], y)
  expect_identical(density_modes(plain, raw), 2L)
  expect_identical(density_modes(fit, raw), 2L)
  expect_lt(log_score(fit), log_score(plain) - 1)
  old <- suppressWarnings(density_modes(level_fake(raw[rep(1, 300), ], y), raw))
  expect_true(is.na(old) || old > 2)
})

test_that("tied calibration rows give a finite density without spikes, and nested intervals", {
  set.seed(2)
  # 100 distinct rows, each three times over with the same response.
  rows <- function(n) narrow_rows(n) + rnorm(n, sd = 0.3)
  distinct <- rows(100)
  y <- rep(rnorm(100), each = 3)
  pred <- distinct[rep(1:100, each = 3), ]
  fit <- shift_fake(pred, y)
  grid <- seq(-4, 4, by = 0.001)
  peak <- function(model, row) max(predict_distribution(model, row, "density", y = grid))
  plain <- list(targets = deciles)
  for (i in 1:5) {
    row <- pred[3 * i, , drop = FALSE]
    expect_lt(peak(fit, row), 2 * peak(plain, row))
    expect_true(all(is.finite(predict_distribution(fit, row, "density", y = grid))))
  }
  old <- level_fake(pred, y)
  expect_gt(max(vapply(1:5, function(i) suppressWarnings(peak(old, pred[3 * i, , drop = FALSE])), 0)),
            2 * peak(plain, pred[3, , drop = FALSE]))
  # New rows from the same source are covered at least at the level, up to
  # sampling error.
  new <- rows(4000)
  y_new <- rnorm(4000)
  for (level in c(0.5, 0.8, 0.9)) {
    iv <- predict_distribution(fit, new, "interval", level = level)
    expect_gte(mean(y_new >= iv[, 1] & y_new <= iv[, 2]), level - 3 * sqrt(level * (1 - level) / 100))
  }
})

test_that("CQR's intervals are a constant widening of the raw ones by the conformal score", {
  set.seed(3)
  n <- 120
  pred <- narrow_rows(n) + rnorm(n)
  y <- rnorm(n, sd = 1.5) + pred[, 5]
  fit <- shift_fake(pred, y, "cqr")
  new <- narrow_rows(4) + c(-1, 0, 1, 2)
  plain <- list(targets = deciles)
  # A narrow interval's widening is an upper order statistic too.
  for (level in c(0.4, 0.8, 0.9)) {
    raw <- predict_distribution(plain, pred, "interval", level = level)
    score <- pmax(raw[, 1] - y, y - raw[, 2])
    widening <- sort(score)[ceiling((n + 1) * level)]
    expected <- predict_distribution(plain, new, "interval", level = level) +
      matrix(c(-widening, widening), 4, 2, byrow = TRUE)
    expect_equal(predict_distribution(fit, new, "interval", level = level), expected,
                 tolerance = 1e-12, ignore_attr = TRUE)
  }
  expect_error(veltrask_calibrate(toy_fit(), toy_frame(), method = "pit"), "`method` must be one of")
})

test_that("too few calibration rows are an error that says how many are needed", {
  expect_error(shift_fake(narrow_rows(8), rnorm(8)), "at least 12 rows for this fit's levels, not 8")
  fit <- shift_fake(narrow_rows(12), rnorm(12))
  expect_identical(fit$calibration$levels, c(0.4, 0.5, 0.6))
  # Beyond its levels the distribution continues with the tails: finite.
  expect_true(all(is.finite(predict_distribution(fit, narrow_rows(1), "quantile"))))
})

test_that("a fit holding rows out calibrates itself from them, as the model that did not see them predicts them", {
  set.seed(11)
  n <- 800
  d <- data.frame(x = runif(n))
  d$y <- 3 * d$x + (0.2 + d$x) * rnorm(n)
  set.seed(1)
  fit <- veltrask(y ~ x, d, n_rounds = 60, early_stopping = "holdout")
  set.seed(1)
  plain <- veltrask(y ~ x, d, n_rounds = 60, calibrate = FALSE, early_stopping = "holdout")
  cal <- fit$calibration
  expect_identical(cal$source, "held-out")
  expect_identical(cal$n, fit$stopping$n_holdout)
  # Calibrating draws no random number and leaves the model as it was.
  expect_identical(plain$bytes, fit$bytes)
  expect_null(plain$calibration)
  expect_identical(predict(fit, d[1:5, ], calibrated = FALSE), predict(plain, d[1:5, ]))
  expect_false(identical(predict(fit, d[1:5, ]), predict(plain, d[1:5, ])))
  shown <- paste(capture.output(print(fit)), collapse = "\n")
  expect_match(shown, sprintf("calibrated: shifts of the quantiles by level, from %d rows held out for early stopping", cal$n),
               fixed = TRUE)
  expect_match(shown, "80% / 90% intervals cover [0-9.]+ / [0-9.]+ uncalibrated, [0-9.]+ / [0-9.]+ calibrated \\(cross-fitted\\)")
  expect_output(print(plain), "calibrated: none (`calibrate = FALSE`)", fixed = TRUE)
  cqr <- veltrask(y ~ x, d, n_rounds = 60, calibrate = "cqr", early_stopping = "holdout")
  expect_identical(cqr$calibration$method, "cqr")
  # The default on these rows: the out-of-fold rows of its own cross-validation.
  set.seed(1)
  folds <- veltrask(y ~ x, d, n_rounds = 60)
  set.seed(1)
  folds_plain <- veltrask(y ~ x, d, n_rounds = 60, calibrate = FALSE)
  expect_identical(folds$calibration$source, "out-of-fold")
  expect_identical(folds$calibration$n, 800L)
  expect_identical(folds_plain$bytes, folds$bytes)
  expect_output(print(folds), "from 800 out-of-fold predictions of the cross-validation", fixed = TRUE)
  expect_error(veltrask(y ~ x, d, calibrate = "yes"), "`calibrate` must be TRUE, FALSE or one of")
})

test_that("held-out rows are scored at the round the other half of them chose", {
  set.seed(12)
  n <- 900
  d <- data.frame(x = runif(n), z = runif(n))
  d$y <- sin(6 * d$x) + (0.2 + d$z) * rnorm(n)
  set.seed(4)
  fit <- veltrask(y ~ x + z, d, n_rounds = 150, learning_rate = 0.3, early_stopping = "holdout")
  # The same split and trees: the held-out model grown for every round the fit ran.
  set.seed(4)
  held <- sort(sample.int(n, round(0.1 * n)))
  run <- min(fit$n_trees + fit$settings$patience, 150)
  long <- veltrask(y ~ x + z, d[-held, ], n_rounds = run, learning_rate = 0.3,
                   early_stopping = FALSE, calibrate = FALSE)
  rows <- d[held, ]
  half <- rep_len(1:2, nrow(rows))
  grid <- model_levels(fit)
  loss <- vapply(seq_len(run), function(k) {
    u <- rows$y - predict(long, rows, n_trees = k, monotone = FALSE)
    row_loss <- rowSums(u * matrix(grid, nrow(u), ncol(u), byrow = TRUE) - pmin(u, 0))
    c(mean(row_loss[half == 1]), mean(row_loss[half == 2]))
  }, numeric(2))
  best <- apply(loss, 1, which.min)
  expect_identical(which.min(colMeans(loss)), fit$n_trees)
  expect_false(all(best == fit$n_trees))
  pred <- matrix(0, nrow(rows), length(grid))
  for (h in 1:2) pred[half == h, ] <- predict(long, rows[half == h, ], n_trees = best[3 - h])
  again <- make_calibration(pred, rows$y, grid, fit_tails(fit), "shift", "held-out")
  expect_equal(fit$calibration$shift, again$shift, tolerance = 1e-12)
})

test_that("fits with no rows held out say why they are not calibrated", {
  d <- toy_frame(200)
  cases <- list(
    list(quote(toy_fit(d)), "none: fewer than 400 rows, so none were held out"),
    list(quote(veltrask(y ~ x, toy_frame(500), n_rounds = 5, early_stopping = FALSE)),
         "none: no rows were held out"),
    list(quote(veltrask(y ~ x, toy_frame(500), n_rounds = 5, quantiles = 0.5)),
         "none: a fit of one level has no distribution to calibrate"))
  for (case in cases) {
    fit <- eval(case[[1]])
    expect_null(fit$calibration)
    expect_output(print(fit), case[[2]], fixed = TRUE)
  }
})

test_that("a fit given a validation set or a cross-validation calibrates on those rows", {
  set.seed(4)
  d <- toy_frame(600)
  valid <- veltrask(y ~ x + f, d[1:400, ], valid = d[401:600, ], n_rounds = 40)
  expect_identical(valid$calibration$source, "validation")
  expect_identical(valid$calibration$n, 200L)
  # The validation rows as the fit predicts them: the calibration the user
  # would make on them.
  mine <- veltrask_calibrate(valid, d[401:600, ])$calibration
  expect_identical(valid$calibration[c("levels", "shift", "coverage")],
                   mine[c("levels", "shift", "coverage")])
  set.seed(5)
  cv <- veltrask_cv(y ~ x + f, d, folds = 3, n_rounds = 40, bandwidth = FALSE)
  expect_identical(dim(cv$out_of_fold), c(600L, 9L))
  fit <- veltrask(y ~ x + f, d, cv = cv)
  expect_identical(fit$calibration$source, "out-of-fold")
  expect_identical(fit$calibration$n, 600L)
  # The fit keeps its cross-validation's choices, not its rows.
  expect_null(fit$cv$out_of_fold)
  expect_output(print(fit), "from 600 out-of-fold predictions of the cross-validation")
  # A cross-validation of other rows cannot calibrate this fit.
  other <- suppressWarnings(veltrask(y ~ x + f, d[1:500, ], cv = cv))
  expect_null(other$calibration)
  expect_output(print(other), "the cross-validation holds no out-of-fold predictions of these rows at these levels")
})

test_that("a cross-validation's out-of-fold predictions score as its chosen round did", {
  d <- toy_frame(400)
  for (bandwidth in list(FALSE, NULL)) {
    set.seed(6)
    cv <- veltrask_cv(y ~ x + f, d, folds = 4, n_rounds = 50, patience = 10, bandwidth = bandwidth)
    # The search's score at the chosen round is the pinball loss of these
    # predictions (before they were put in order, which only lowers it).
    oof <- cv$out_of_fold
    loss <- sum(vapply(seq_along(deciles), function(k) mean(pinball(d$y - oof[, k], deciles[k])), 0))
    expect_lte(loss, cv$curve[cv$n_trees] * (1 + 1e-6))
    expect_gt(loss, 0.99 * cv$curve[cv$n_trees])
  }
})

test_that("a calibration made on the user's rows replaces the fit's own and takes precedence", {
  set.seed(8)
  d <- toy_frame(700)
  fit <- veltrask(y ~ x + f, d[1:500, ], n_rounds = 40)
  expect_identical(fit$calibration$source, "out-of-fold")
  expect_no_message(mine <- veltrask_calibrate(fit, d[501:700, ]))
  expect_identical(mine$calibration$source, "rows")
  expect_identical(mine$calibration$n, 200L)
  expect_false(identical(predict(mine, d[1:5, ]), predict(fit, d[1:5, ])))
  expect_identical(predict(mine, d[1:5, ], calibrated = FALSE), predict(fit, d[1:5, ], calibrated = FALSE))
  expect_message(veltrask_calibrate(mine, d[501:700, ]), "replacing")
  expect_output(print(mine), "from 200 rows given to veltrask_calibrate()", fixed = TRUE)
  path <- tempfile(fileext = ".rds")
  saveRDS(mine, path)
  restored <- readRDS(path)
  expect_identical(predict(restored, d[1:5, ], type = "interval", level = 0.8),
                   predict(mine, d[1:5, ], type = "interval", level = 0.8))

  x <- data.matrix(d[, "x", drop = FALSE])
  matrix_fit <- veltrask(x[1:120, , drop = FALSE], d$y[1:120], n_rounds = 5, min_node_size = 5)
  expect_error(veltrask_calibrate(matrix_fit, x[121:200, , drop = FALSE]), "`y` \\(the observed")
  expect_error(veltrask_calibrate(fit, d[121:200, "x", drop = FALSE]), "holding the response `y`")
  expect_error(veltrask_calibrate(fit, d[121:200, ], y = 1:3), "80 values")
  expect_error(veltrask_calibrate(matrix_fit, as.list(d[121:200, "x", drop = FALSE]), d$y[121:200]),
               "`x` must be a data frame, matrix or binned dataset of calibration rows, not")
})

test_that("calibrations made by earlier versions keep their quantiles", {
  set.seed(5)
  pred <- narrow_rows(4) + c(0, 1, 2, 3)
  shift <- stats::setNames(seq(-0.4, 0.4, length.out = 9), level_names(9))
  old <- structure(list(n = 50L, y = rnorm(50), pred = narrow_rows(50), shift = shift),
                   class = "veltrask_calibration")
  fit <- list(targets = deciles, calibration = old)
  expected <- widen_quantiles(sweep(pred, 2, shift, "+"), deciles)
  expect_identical(predict_distribution(fit, pred, "quantile"), expected)
  cdf <- predict_distribution(fit, pred, "cdf", y = expected[, 5], paired = TRUE)
  expect_equal(unname(cdf), rep(0.5, 4), tolerance = 1e-12)
  expect_output(print(old), "shifts by level")
  # Shifts made before the calibrated tails followed the uncalibrated ones'
  # curve: the distribution of the shifted quantiles at their levels alone.
  shifts <- shift_fake(narrow_rows(300) + rnorm(300, sd = 0.3), rnorm(300))
  shifts$calibration$knots <- NULL
  levels <- shifts$calibration$levels
  at <- distribution_view(pred, deciles, c(0, 0), levels, "quantile")
  at[, match(deciles, levels)] <- pred
  p <- c(0.003, 0.04, 0.5, 0.93)
  expect_equal(predict_distribution(shifts, pred, "quantile", quantiles = p),
               distribution_view(at + rep(shifts$calibration$shift, each = 4), levels, c(0, 0),
                                 p, "quantile"), tolerance = 1e-12, ignore_attr = TRUE)
})

test_that("smoothing a calibrated fit smooths its calibrated distribution", {
  d <- toy_frame(300)
  fit <- veltrask_calibrate(toy_fit(d[1:150, ]), d[151:300, ])
  new <- d[1:4, ]
  curve <- shifted_curve(unname(predict(fit, new, calibrated = FALSE)), model_levels(fit),
                         fit_tails(fit), fit$calibration)
  y <- c(0, 10, 30)
  expect_equal(unname(predict(fit, new, type = "density", y = y, smooth = 0.2)),
               exp(distribution_view(curve, calibration_grid(fit$calibration), fit_tails(fit), y, "log_density",
                                     smooth = 0.2)), tolerance = 1e-12)
  # The Laplace smoothing keeps the levels in the model's single precision.
  curve <- shifted_curve(unname(predict(fit, new, calibrated = FALSE)), fit$targets,
                         fit_tails(fit), fit$calibration)
  expect_equal(unname(predict(fit, new, type = "cdf", y = y, bandwidth = 0.5)),
               smoothed_cdf(curve, calibration_grid(fit$calibration), matrix(y, 4, 3, byrow = TRUE), 0.5),
               tolerance = 1e-12)
})

test_that("the raw fitted values of a calibrated fit are its uncalibrated ones", {
  d <- toy_frame(300)
  fit <- veltrask_calibrate(toy_fit(d[1:150, ]), d[151:300, ])
  expect_identical(predict(fit, d[1:5, ], monotone = FALSE),
                   predict(fit, d[1:5, ], monotone = FALSE, calibrated = FALSE))
  expect_error(predict(fit, d[1:5, ], monotone = FALSE, calibrated = TRUE),
               "cannot be combined with `quantiles`, a bandwidth or a calibration")
})
