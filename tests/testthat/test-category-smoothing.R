# Smoothed categorical splits: level means shrunk toward the node's mean
# before the levels are ordered and the splits scored.

# A numeric signal plus a factor of `levels` levels that carries nothing.
noise_factor_data <- function(n = 3000, levels = 400, seed = 8) {
  set.seed(seed)
  x <- data.frame(a = runif(n), b = runif(n),
                  noise = factor(sample.int(levels, n, replace = TRUE), levels = seq_len(levels)))
  list(x = x, y = 2 * sin(3 * x$a) + x$b + rnorm(n, sd = 0.5))
}

splits_on <- function(fit, feature) {
  imp <- veltrask_importance(fit)
  if (feature %in% imp$feature) imp$splits[imp$feature == feature] else 0
}

test_that("a noise factor with many levels no longer takes over the trees", {
  d <- noise_factor_data()
  fit_with <- function(smoothing) {
    set.seed(4)
    veltrask(d$x, d$y, n_rounds = 30, early_stopping = FALSE, category_smoothing = smoothing)
  }
  raw <- fit_with(0)
  smoothed <- fit_with(1)
  # Under raw means the noise levels are the most split feature; shrunk, the
  # real features are, and the noise factor is split rarely if at all.
  expect_identical(veltrask_importance(raw)$feature[1], "noise")
  expect_lt(splits_on(smoothed, "noise"), splits_on(smoothed, "a") / 10)
  expect_lt(splits_on(smoothed, "noise"), splits_on(raw, "noise") / 10)
})

test_that("a factor of large levels with a plain effect keeps being split in deep nodes", {
  # 20 levels of about 150 rows whose effect also scales with `a`: deep nodes
  # hold few rows per level and can hardly show the effect again, but the
  # first tree's root established it, so the factor stays about as useful as
  # under raw means (judged on each node's own rows alone it lost 43 % of its
  # splits here).
  set.seed(5)
  n <- 3000
  x <- data.frame(a = runif(n), g = factor(sample.int(20, n, replace = TRUE)))
  effect <- rnorm(20, sd = 2)
  y <- effect[as.integer(x$g)] * (1 + x$a) + 2 * x$a + rexp(n)
  fit_with <- function(smoothing) {
    set.seed(1)
    veltrask(x, y, n_rounds = 60, early_stopping = FALSE, category_smoothing = smoothing)
  }
  expect_gt(splits_on(fit_with(1), "g"), 0.75 * splits_on(fit_with(0), "g"))
})

test_that("category_smoothing = 0 is the raw-mean rule, bit for bit at the native level", {
  set.seed(2)
  n <- 400
  x <- cbind(runif(n), sample.int(60, n, replace = TRUE))
  y <- x[, 1] + (x[, 2] %% 5) / 4 + rnorm(n, sd = 0.3)
  data <- data_handle(x, categorical = c(0L, 1L), n_levels = c(0L, 60L))
  no_valid <- native("C_data_matrix", NULL, NULL, NULL)
  fit_with <- function(params) {
    set.seed(3)
    fit <- native("C_pgb_fit", data, no_valid, y, NULL, params)
    list(loss = fit$loss, pred = native("C_pgb_predict", fit$model_ptr, x))
  }
  plain <- params_handle(n_rounds = 15, max_depth = 3, min_node_size = 5)
  off <- native("C_pgb_params_category_smoothing", plain, 0)
  on <- native("C_pgb_params_category_smoothing", plain, 1)
  expect_identical(fit_with(off), fit_with(plain))
  expect_false(identical(fit_with(on), fit_with(plain)))
  # The routine copies: the record it was given still fits as before.
  expect_identical(fit_with(plain), fit_with(params_handle(n_rounds = 15, max_depth = 3,
                                                           min_node_size = 5)))
  for (bad in list(-1, NA, Inf, 2e6)) {
    expect_error(native("C_pgb_params_category_smoothing", plain, bad), "`category_smoothing`")
  }
})

test_that("category_smoothing is checked, kept with the fit and read by the engine's fit", {
  d <- noise_factor_data(n = 500, levels = 40)
  set.seed(1)
  fit <- veltrask(d$x, d$y, n_rounds = 5, early_stopping = FALSE)
  table <- veltrask_settings()
  expect_identical(fit$settings$category_smoothing,
                   table$default[table$name == "category_smoothing"])
  set.seed(1)
  off <- veltrask(d$x, d$y, n_rounds = 5, early_stopping = FALSE, category_smoothing = 0)
  expect_identical(off$settings$category_smoothing, 0)
  for (bad in list(-0.5, NA, "1", c(1, 2), 1e7)) {
    expect_error(veltrask(d$x, d$y, category_smoothing = bad), "`category_smoothing`",
                 label = format(bad))
  }
  # A saved fit predicts the same: the fitted level sets are in its trees.
  restored <- unserialize(serialize(fit, NULL))
  expect_identical(predict(restored, d$x), predict(fit, d$x))
  # The parsnip engine passes it through as an engine argument.
  set.seed(1)
  via_engine <- veltrask_parsnip_fit(d$x, d$y, quantile_levels = c(0.25, 0.5, 0.75),
                                     n_rounds = 5, early_stopping = FALSE,
                                     category_smoothing = 0)
  expect_identical(via_engine$settings$category_smoothing, 0)
})

test_that("a cross-validation from before the setting existed is reused with raw means", {
  d <- noise_factor_data(n = 600, levels = 30)
  set.seed(5)
  cv <- veltrask_cv(d$x, d$y, folds = 2, n_rounds = 20, bandwidth = FALSE)
  expect_false(is.null(cv$settings$category_smoothing))
  cv$settings$category_smoothing <- NULL
  set.seed(6)
  fit <- veltrask(d$x, d$y, cv = cv)
  expect_identical(fit$settings$category_smoothing, 0)
})
