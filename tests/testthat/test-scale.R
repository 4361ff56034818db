# The trees work in single precision; responses and features far from zero
# must still give the numbers their spread supports.

test_that("a response far from zero predicts what the same response near zero predicts", {
  cases <- list(
    list(name = "offset 1e8, noise sd 0.3", offset = 1e8, spread = 1),
    list(name = "Unix seconds, spread of minutes", offset = 1.7e9, spread = 300)
  )
  n <- 400
  for (case in cases) {
    set.seed(3)
    x <- runif(n)
    near <- case$spread * (2 * x + rnorm(n, sd = 0.3))
    set.seed(1)
    fit_near <- veltrask(data.frame(x = x), near, n_rounds = 40, min_node_size = 10)
    set.seed(1)
    fit_far <- veltrask(data.frame(x = x), near + case$offset, n_rounds = 40, min_node_size = 10)
    new <- data.frame(x = c(0.1, 0.5, 0.9))
    q_near <- predict(fit_near, new)
    q_far <- predict(fit_far, new) - case$offset
    tol <- 1e-3 * case$spread
    expect_lt(max(abs(q_far - q_near)), tol, label = case$name)
    expect_lt(max(abs(fit_far$loss - fit_near$loss)), tol, label = case$name)
    # The quantiles spread out as the response does, not into one value.
    expect_gt(min(diff(q_far[2, ])), 0, label = case$name)

    grid <- case$spread * c(-0.5, 1, 2.5)
    h <- 0.2 * case$spread
    d_near <- predict(fit_near, new, type = "density", y = grid, bandwidth = h)
    d_far <- predict(fit_far, new, type = "density", y = grid + case$offset, bandwidth = h)
    expect_equal(d_far, d_near, tolerance = 1e-3, label = case$name)
  }
})

test_that("cross-validation chooses the same on a shifted response, with the bandwidth in y's units", {
  d <- toy_frame(150)
  run <- function(y) {
    set.seed(4)
    veltrask_cv(d[c("x", "f")], y, folds = 3, n_rounds = 30, min_node_size = 5)
  }
  near <- run(d$y)
  far <- run(d$y + 1e9)
  expect_identical(far$n_trees, near$n_trees)
  expect_equal(far$bandwidth, near$bandwidth, tolerance = 1e-3)
  expect_equal(far$bandwidth_range, near$bandwidth_range)
})

test_that("a constant response predicts the constant exactly, with zero loss", {
  n <- 60
  x <- data.frame(x = runif(n))
  for (value in c(0, -3.25, 1e8 + 0.5)) {
    set.seed(1)
    fit <- veltrask(x, rep(value, n), n_rounds = 5, min_node_size = 5)
    expect_true(all(predict(fit, x[1:5, , drop = FALSE]) == value), label = format(value))
    expect_true(all(fit$loss == 0))
  }
})

test_that("features far from zero keep the steps their spread shows", {
  n <- 400
  start <- as.POSIXct("2024-03-01 12:00:00", tz = "UTC")
  cases <- list(
    list(name = "POSIXct, a step 40 s after a time point",
         x = start + sort(runif(n, -1800, 1800)), step = start + 40, below = start + 10,
         above = start + 70),
    list(name = "integer ids near 1e9", x = 1e9 + sample(1:400), step = 1e9 + 200.5,
         below = 1e9 + 190, above = 1e9 + 211)
  )
  for (case in cases) {
    set.seed(2)
    y <- 10 * (case$x > case$step) + rnorm(n, sd = 0.2)
    fit <- veltrask(data.frame(t = case$x), y, n_rounds = 60, learning_rate = 0.2,
                    min_node_size = 5)
    q <- predict(fit, data.frame(t = c(case$below, case$above)))
    expect_gt(q[2, "50%"] - q[1, "50%"], 8, label = case$name)
  }
})

test_that("a time or duration column of another class at prediction is refused or converted exactly", {
  n <- 100
  set.seed(5)
  days <- as.Date("2024-01-01") + 0:(n - 1)
  d <- data.frame(day = days, when = as.POSIXct(days) + 3600, wait = as.difftime(runif(n, 0, 600), units = "secs"))
  y <- as.numeric(d$day - days[1]) + as.numeric(d$wait) / 60 + rnorm(n)
  fit <- veltrask(d, y, n_rounds = 10, min_node_size = 5)
  new <- d[1:5, ]
  refused <- list(
    list(col = "day", value = as.POSIXct(new$day), msg = "column `day` of `newdata` is POSIXct, but the model was fitted on Date"),
    list(col = "day", value = as.numeric(new$day), msg = "column `day` of `newdata` is a plain number, but the model was fitted on Date"),
    list(col = "when", value = as.Date(new$when), msg = "column `when` of `newdata` is Date, but the model was fitted on POSIXct"),
    list(col = "wait", value = as.numeric(new$wait), msg = "column `wait` of `newdata` is a plain number, but the model was fitted on difftime")
  )
  for (case in refused) {
    bad <- new
    bad[[case$col]] <- case$value
    expect_error(predict(fit, bad), case$msg, fixed = TRUE)
  }
  in_minutes <- new
  units(in_minutes$wait) <- "mins"
  expect_identical(predict(fit, in_minutes), predict(fit, new))
  as_lt <- new
  as_lt$when <- as.POSIXlt(new$when)
  expect_identical(predict(fit, as_lt), predict(fit, new))

  plain <- veltrask(data.frame(z = runif(n)), y, n_rounds = 3, min_node_size = 5)
  expect_error(predict(plain, data.frame(z = days[1:3])),
               "column `z` of `newdata` is Date, but the model was fitted on a plain number")
})

test_that("ordered factors split by their order and are matched by level name", {
  set.seed(6)
  n <- 200
  lv <- c("low", "mid", "high", "top")
  g <- factor(sample(lv, n, replace = TRUE), levels = lv, ordered = TRUE)
  y <- 3 * as.integer(g) + rnorm(n, sd = 0.3)
  set.seed(1)
  fit <- veltrask(data.frame(g = g), y, n_rounds = 30, min_node_size = 5)
  expect_identical(fit$encoding$columns$g$type, "ordered")
  splits <- veltrask_trees(fit)
  splits <- splits[!splits$leaf, ]
  expect_gt(nrow(splits), 0)
  expect_true(all(lengths(splits$categories) == 0 & is.finite(splits$threshold)))

  new <- data.frame(g = factor(c("top", "low", "mid"), levels = lv, ordered = TRUE))
  base <- predict(fit, new)
  expect_true(all(diff(base[c(2, 3, 1), "50%"]) > 0))
  reordered <- new
  reordered$g <- factor(as.character(new$g), levels = rev(lv), ordered = TRUE)
  expect_identical(predict(fit, reordered), base)
  expect_identical(predict(fit, data.frame(g = c("top", "low", "mid"))), base)
  expect_warning(unseen <- predict(fit, data.frame(g = c("top", "huge"))), "not seen when fitting")
  expect_true(all(is.finite(unseen)))
})
