# The parsnip engine. These tests need parsnip (and, for tuning, workflows,
# tune, dials, rsample and yardstick); without them they skip. The levels the
# engine fits need no parsnip and are tested first.

test_that("the engine fits exactly the requested levels, unless its arguments name the levels", {
  d <- toy_frame(n = 120)
  x <- d[c("x", "f")]
  cases <- list(
    # Requested levels, in any order, are the fitted levels.
    list(levels = c(0.025, 0.5, 0.975), engine = list(), fitted = c(0.025, 0.5, 0.975)),
    list(levels = c(0.9, 0.33), engine = list(), fitted = c(0.33, 0.9)),
    list(levels = 0.9, engine = list(), fitted = 0.9),
    # The grid k / (K + 1) given as levels is that grid.
    list(levels = c(0.25, 0.5, 0.75), engine = list(), fitted = c(0.25, 0.5, 0.75)),
    # Engine arguments that name the levels win.
    list(levels = c(0.1, 0.123), engine = list(n_quantiles = 9), fitted = (1:9) / 10),
    list(levels = c(0.1, 0.9), engine = list(quantiles = c(0.1, 0.5, 0.9)), fitted = c(0.1, 0.5, 0.9))
  )
  for (case in cases) {
    fit <- do.call(veltrask_parsnip_fit, c(list(x, d$y, quantile_levels = case$levels, n_rounds = 3),
                                           case$engine))
    expect_equal(fit$targets, case$fitted, tolerance = 1e-7,
                 label = paste(format(case$levels), collapse = ", "))
  }
  expect_error(veltrask_parsnip_fit(x, d$y, quantile_levels = c(0.5, 1.5)), "`quantile_levels`")
})

parsnip_data <- function() {
  d <- toy_frame(n = 150)
  list(train = d[1:120, ], test = d[121:150, ])
}

# Skips unless `pkgs` are installed. Loading the tuning packages asks for the
# time zone; without TZ set, a machine without systemd answers that with a
# warning, so TZ is set for the calling test.
needs_packages <- function(pkgs, env = parent.frame()) {
  if (!nzchar(Sys.getenv("TZ"))) {
    Sys.setenv(TZ = "UTC")
    withr::defer(Sys.unsetenv("TZ"), envir = env)
  }
  for (pkg in pkgs) skip_if_not_installed(pkg)
}

quantile_spec <- function(levels = c(0.1, 0.5, 0.9), ...) {
  parsnip::boost_tree(...) |>
    parsnip::set_engine("veltrask") |>
    parsnip::set_mode("quantile regression", quantile_levels = levels)
}

test_that("a parsnip fit is labelled with the response's name where parsnip gives one", {
  skip_if_not_installed("parsnip", "1.2.0")
  skip_if_not_installed("hardhat", "1.4.1")
  d <- parsnip_data()$train
  names(d)[names(d) == "y"] <- "speed"
  spec <- quantile_spec(trees = 3)
  by_formula <- parsnip::fit(spec, speed ~ x + f, data = d)
  expect_output(print(by_formula), "predicting 3 quantile levels of speed", fixed = TRUE)
  cases <- list(
    list(parsnip::fit(spec, log(speed + 50) ~ x, data = d), "log(speed + 50)"),
    list(parsnip::fit_xy(spec, x = d[c("x", "f")], y = d["speed"]), "speed"),
    # A bare vector has no name.
    list(parsnip::fit_xy(spec, x = d[c("x", "f")], y = d$speed), "y")
  )
  for (case in cases) expect_identical(case[[1]]$fit$response, case[[2]])
})

test_that("a parsnip fit predicts what veltrask() predicts under the same seed", {
  skip_if_not_installed("parsnip", "1.2.0")
  skip_if_not_installed("hardhat", "1.4.1")
  d <- parsnip_data()
  # Main arguments, an engine argument, and levels off any small grid.
  levels <- c(0.05, 0.5, 0.95)
  spec <- quantile_spec(levels, trees = 25, tree_depth = 3, learn_rate = 0.1, min_n = 8,
                        sample_size = 0.7) |>
    parsnip::set_engine("veltrask", max_bins = 64)
  set.seed(11)
  tm <- parsnip::fit(spec, y ~ x + f, data = d$train)
  set.seed(11)
  direct <- veltrask(d$train[c("x", "f")], d$train$y, quantiles = levels, n_rounds = 25,
                     max_depth = 3, learning_rate = 0.1, min_node_size = 8,
                     sample_fraction = 0.7, max_bins = 64)
  expect_s3_class(tm$fit, "veltrask")
  expect_identical(tm$fit$bytes, direct$bytes)

  pred <- predict(tm, d$test)
  expect_named(pred, ".pred_quantile")
  expect_s3_class(pred$.pred_quantile, "quantile_pred")
  expect_equal(hardhat::extract_quantile_levels(pred$.pred_quantile), levels)
  # The requested levels are the fitted ones: their predictions are the fit's own.
  expected <- unname(predict(direct, d$test[c("x", "f")]))
  expect_identical(as.matrix(pred$.pred_quantile), expected)

  # fit_xy() takes the same path.
  set.seed(11)
  tm_xy <- parsnip::fit_xy(spec, x = d$train[c("x", "f")], y = d$train$y)
  expect_identical(tm_xy$fit$bytes, direct$bytes)
})

test_that("the engine's defaults are veltrask()'s, with the requested levels", {
  skip_if_not_installed("parsnip", "1.2.0")
  skip_if_not_installed("hardhat", "1.4.1")
  d <- parsnip_data()
  set.seed(3)
  tm <- parsnip::fit(quantile_spec(c(0.25, 0.5, 0.75)), y ~ x + f, data = d$train)
  set.seed(3)
  direct <- veltrask(y ~ x + f, data = d$train, n_quantiles = 3)
  expect_identical(tm$fit$bytes, direct$bytes)
  expect_identical(tm$fit$settings, direct$settings)
  set.seed(3)
  tm <- parsnip::fit(quantile_spec(c(0.02, 0.9)), y ~ x + f, data = d$train)
  set.seed(3)
  direct <- veltrask(y ~ x + f, data = d$train, quantiles = c(0.02, 0.9))
  expect_identical(tm$fit$bytes, direct$bytes)
  expect_identical(tm$fit$settings, direct$settings)
})

test_that("levels that are not fitted come from the fitted quantile curve", {
  skip_if_not_installed("parsnip", "1.2.0")
  skip_if_not_installed("hardhat", "1.4.1")
  d <- parsnip_data()
  cases <- list(
    list(levels = c(0.1, 0.123, 0.5), engine = list(n_quantiles = 9), k = 9),
    list(levels = c(0.25, 0.6), engine = list(n_quantiles = 4), k = 4)
  )
  for (case in cases) {
    spec <- do.call(parsnip::set_engine,
                    c(list(quantile_spec(case$levels, trees = 10), "veltrask"), case$engine))
    set.seed(2)
    tm <- parsnip::fit(spec, y ~ x + f, data = d$train)
    set.seed(2)
    direct <- veltrask(y ~ x + f, data = d$train, n_rounds = 10, n_quantiles = case$k)
    expect_identical(tm$fit$bytes, direct$bytes)
    expected <- unname(predict(direct, d$test, quantiles = case$levels))
    expect_identical(as.matrix(predict(tm, d$test)$.pred_quantile), expected)
  }
  # Beyond the fitted levels quantiles come from the predicted distribution,
  # with no bandwidth.
  spec <- parsnip::set_engine(quantile_spec(c(0.001, 0.5), trees = 5), "veltrask", n_quantiles = 9)
  tm <- parsnip::fit(spec, y ~ x, data = d$train)
  expect_identical(as.matrix(predict(tm, d$test)$.pred_quantile),
                   unname(predict(tm$fit, d$test, quantiles = c(0.001, 0.5))))
  # Fitted as asked, the same levels are the fitted ones.
  tm <- parsnip::fit(quantile_spec(c(0.001, 0.5), trees = 5), y ~ x, data = d$train)
  expect_identical(dim(as.matrix(predict(tm, d$test)$.pred_quantile)), c(nrow(d$test), 2L))
})

test_that("parsnip fits and workflows predict the same after saveRDS() and readRDS()", {
  needs_packages(c("parsnip", "hardhat", "workflows", "recipes"))
  d <- parsnip_data()
  names(d$train)[names(d$train) == "y"] <- "speed"
  spec <- quantile_spec(c(0.1, 0.5, 0.9), trees = 8, min_n = 5)
  set.seed(4)
  fitted <- list(
    # A response name that the engine sets after the fit (the seal covers it).
    formula = parsnip::fit(spec, speed ~ x + f, data = d$train),
    xy = parsnip::fit_xy(spec, x = d$train[c("x", "f")], y = d$train["speed"]),
    workflow = parsnip::fit(workflows::workflow(speed ~ x + f, spec), data = d$train),
    recipe = parsnip::fit(
      workflows::workflow(recipes::step_log(recipes::recipe(speed ~ x + f, data = d$train), x,
                                            offset = 1), spec),
      data = d$train)
  )
  for (name in names(fitted)) {
    path <- tempfile(fileext = ".rds")
    saveRDS(fitted[[name]], path)
    restored <- readRDS(path)
    unlink(path)
    expect_identical(predict(restored, d$test), predict(fitted[[name]], d$test), label = name)
  }
  expect_identical(fitted$formula$fit$response, "speed")
})

test_that("the engine's arguments are tunable with their dials parameters", {
  skip_if_not_installed("parsnip", "1.2.0")
  spec <- quantile_spec(trees = parsnip::tune(), tree_depth = parsnip::tune(),
                        learn_rate = parsnip::tune(), min_n = parsnip::tune(),
                        sample_size = parsnip::tune(), stop_iter = parsnip::tune(),
                        mtry = parsnip::tune())
  tun <- generics::tunable(spec)
  expect_setequal(tun$name, c("trees", "tree_depth", "learn_rate", "min_n", "sample_size",
                              "stop_iter", "mtry"))
  calls <- vapply(tun$call_info, function(ci) ci$fun, "")
  expect_identical(calls[match(c("trees", "sample_size", "stop_iter", "mtry"), tun$name)],
                   c("trees", "sample_prop", "stop_iter", "mtry"))
})

test_that("`trees` is the number of trees, `stop_iter` stops early, `mtry` samples features", {
  skip_if_not_installed("parsnip", "1.2.0")
  skip_if_not_installed("hardhat", "1.4.1")
  # Enough rows for veltrask() to stop early by itself.
  d <- toy_frame(n = 1000)
  levels <- c(0.1, 0.5, 0.9)
  fit_both <- function(spec, ...) {
    set.seed(6)
    tm <- parsnip::fit(spec, y ~ x + f, data = d)
    set.seed(6)
    direct <- veltrask(y ~ x + f, data = d, quantiles = levels, ...)
    expect_identical(tm$fit$bytes, direct$bytes)
    tm$fit
  }
  # `trees` alone: exactly that many trees, so tuning it tunes something.
  fit <- fit_both(quantile_spec(levels, trees = 60), n_rounds = 60, early_stopping = FALSE)
  expect_identical(fit$n_trees, 60L)
  expect_identical(fit$stopping$method, "fixed")
  # `stop_iter` alone: early stopping with that patience, veltrask()'s cap (on 1000
  # rows, by cross-validation).
  fit <- fit_both(quantile_spec(levels, stop_iter = 4), patience = 4)
  expect_identical(fit$settings$patience, 4L)
  expect_identical(fit$stopping$method, "folds")
  # Both: early stopping capped at `trees`.
  fit <- fit_both(quantile_spec(levels, trees = 50, stop_iter = 3), n_rounds = 50, patience = 3)
  expect_identical(fit$stopping$cap, 50L)
  expect_identical(fit$stopping$method, "folds")
  # An engine argument says otherwise.
  spec <- parsnip::set_engine(quantile_spec(levels, trees = 50), "veltrask", early_stopping = TRUE)
  fit_both(spec, n_rounds = 50)
  # `mtry` features of the two.
  fit <- fit_both(quantile_spec(levels, trees = 20, mtry = 1), n_rounds = 20,
                  early_stopping = FALSE, feature_fraction = 0.5)
  expect_identical(fit$settings$feature_fraction, 0.5)
  expect_warning(fit <- parsnip::fit(quantile_spec(levels, trees = 5, mtry = 3), y ~ x + f, data = d),
                 "`mtry` (3) is more than the 2 features", fixed = TRUE)
  expect_identical(fit$fit$settings$feature_fraction, 1)
  expect_warning(parsnip::fit(quantile_spec(levels, stop_iter = 3), y ~ x + f, data = d[1:300, ]),
                 "`stop_iter` has no effect on 300 training rows", fixed = TRUE)
})

test_that("a workflow fits and tune_grid() tunes the engine", {
  needs_packages(c("parsnip", "hardhat", "workflows", "tune", "dials", "rsample", "yardstick"))
  # Enough rows that a fit left alone would stop early: `trees` must still
  # mean what it says.
  d <- toy_frame(n = 700)
  d <- list(train = d[1:600, ], test = d[601:700, ])
  spec <- quantile_spec(trees = parsnip::tune(), tree_depth = parsnip::tune(),
                        learn_rate = parsnip::tune())
  wf <- workflows::workflow(y ~ x + f, spec)
  set.seed(5)
  folds <- rsample::vfold_cv(d$train, v = 3)
  grid <- expand.grid(trees = c(3, 60), tree_depth = c(1, 3), learn_rate = c(0.05, 0.3))
  # The quantile regression mode is scored by the weighted interval score.
  res <- tune::tune_grid(wf, resamples = folds, grid = grid,
                         control = tune::control_grid(save_pred = TRUE))
  metrics <- tune::collect_metrics(res)
  expect_equal(nrow(metrics), nrow(grid))
  expect_true(all(is.finite(metrics$mean)))
  # Every setting reached the fits: no two configurations score alike, and
  # three trees at a small rate are far worse than sixty at a larger one.
  expect_equal(length(unique(metrics$mean)), nrow(grid))
  score <- function(trees, depth, rate) {
    metrics$mean[metrics$trees == trees & metrics$tree_depth == depth & metrics$learn_rate == rate]
  }
  expect_gt(score(3, 3, 0.05), 2 * score(60, 3, 0.3))
  best <- tune::select_best(res, metric = "weighted_interval_score")
  final <- parsnip::fit(tune::finalize_workflow(wf, best), data = d$train)
  expect_identical(workflows::extract_fit_engine(final)$n_trees, as.integer(best$trees))
  pred <- predict(final, d$test)
  expect_s3_class(pred$.pred_quantile, "quantile_pred")
  expect_equal(nrow(pred), nrow(d$test))
  # mtry is finalized from the data by tune.
  spec <- quantile_spec(trees = 10, mtry = parsnip::tune())
  res <- suppressMessages(tune::tune_grid(workflows::workflow(y ~ x + f, spec), resamples = folds,
                                          grid = 2))
  expect_setequal(tune::collect_metrics(res)$mtry, 1:2)
})

test_that("the engine is registered whichever of parsnip and veltrask is loaded first", {
  skip_if_not_installed("parsnip", "1.2.0")
  skip_if_not_installed("callr")
  registered <- function(first, second) {
    callr::r(function(first, second) {
      loadNamespace(first)
      loadNamespace(second)
      engines <- parsnip::show_engines("boost_tree")
      any(engines$engine == "veltrask" & engines$mode == "quantile regression")
    }, args = list(first = first, second = second), libpath = .libPaths())
  }
  expect_true(registered("veltrask", "parsnip"))
  expect_true(registered("parsnip", "veltrask"))
})

test_that("the engine declares case weights and fits with them", {
  skip_if_not_installed("parsnip", "1.2.0")
  skip_if_not_installed("hardhat", "1.4.1")
  d <- parsnip_data()
  spec <- quantile_spec(c(0.1, 0.5, 0.9), trees = 10, min_n = 5)
  w <- rep(c(1, 4), 60)
  expected <- function() {
    set.seed(12)
    veltrask(d$train[c("x", "f")], d$train$y, quantiles = c(0.1, 0.5, 0.9), n_rounds = 10,
             min_node_size = 5, weights = w)$bytes
  }
  for (make in list(hardhat::importance_weights, hardhat::frequency_weights)) {
    set.seed(12)
    tm <- parsnip::fit_xy(spec, x = d$train[c("x", "f")], y = d$train$y,
                          case_weights = make(as.integer(w)))
    expect_identical(tm$fit$bytes, expected())
  }
})
