# Results must not depend on the number of threads, through the user
# functions and their `threads` argument. The problems are large enough for
# binning, prediction and densities to run on several threads; the native
# unit tests (tests/cpp/test_parallel.cpp) cover the histograms, split
# search and per-row loops on the sizes where those go parallel.

thread_problem <- function(kind, n = 24000, seed = 5) {
  set.seed(seed)
  x <- data.frame(a = runif(n), b = rnorm(n), c = round(runif(n, 0, 9)), d = rexp(n),
                  e = runif(n), f = rnorm(n), g = runif(n), h = runif(n))
  y <- 3 * sin(4 * x$a) + x$c / 2 + (0.5 + x$a) * (rexp(n) - 1)
  if (kind %in% c("categorical", "missing")) {
    x$k <- factor(sample(sprintf("l%02d", 1:70), n, replace = TRUE))
    x$m <- factor(sample(c("u", "v", "w"), n, replace = TRUE))
    y <- y + as.integer(x$k) %% 7 / 3 + (x$m == "v") * 2
  }
  if (kind == "missing") {
    x$b[runif(n) < 0.15] <- NA
    x$d[x$a > 0.8] <- NA
    x$m[runif(n) < 0.05] <- NA
  }
  list(x = x, y = y)
}

# Everything a fit and its predictions produce, as plain values.
fit_outputs <- function(p, threads, valid = FALSE, quantiles = NULL) {
  train <- seq_len(nrow(p$x)) <= if (valid) 18000 else nrow(p$x)
  held <- if (valid) list(x = p$x[!train, ], y = p$y[!train])
  set.seed(3)
  k <- if (is.null(quantiles)) 5 else length(quantiles)
  fit <- veltrask(p$x[train, ], p$y[train], n_quantiles = k, quantiles = quantiles,
                  n_rounds = 12, max_depth = 5, min_node_size = 10, sample_fraction = 0.7,
                  max_bins = 64, valid = held, patience = 4, threads = threads)
  list(loss = fit$loss, trees = veltrask_trees(fit),
       quantiles = predict(fit, p$x, monotone = FALSE, calibrated = FALSE, threads = threads),
       calibration = fit$calibration,
       calibrated = predict(fit, p$x[1:3000, ], threads = threads),
       density = predict(fit, p$x[1:3000, ], type = "density", y = c(-2, 0, 1.5, 4),
                         bandwidth = 0.4, threads = threads),
       rng_after = runif(1))
}

test_that("fits, predictions and densities are the same bit for bit with 1, 2, 3 and 8 threads", {
  cases <- list(
    numeric = list(kind = "numeric", valid = FALSE),
    categorical = list(kind = "categorical", valid = FALSE),
    missing_with_validation = list(kind = "missing", valid = TRUE),
    uneven_levels = list(kind = "numeric", valid = TRUE, quantiles = c(0.025, 0.3, 0.5, 0.975))
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    p <- thread_problem(case$kind)
    one <- fit_outputs(p, 1, case$valid, case$quantiles)
    # 8 threads oversubscribe a small machine on purpose.
    for (threads in c(2, 3, 8)) {
      got <- fit_outputs(p, threads, case$valid, case$quantiles)
      expect_true(identical(got, one, num.eq = FALSE),
                  label = sprintf("%s with %d threads equals one thread", name, threads))
    }
  }
})

test_that("cross-validation chooses the same trees and bandwidth with any thread count", {
  p <- thread_problem("missing", n = 15000)
  modes <- list(loss = list(score = "loss", bandwidth = NULL),
                likelihood = list(score = "likelihood", bandwidth = NULL),
                trees_only = list(score = "loss", bandwidth = FALSE))
  for (name in names(modes)) {
    run <- function(threads) {
      set.seed(9)
      cv <- veltrask_cv(p$x, p$y, folds = 3, score = modes[[name]]$score,
                        bandwidth = modes[[name]]$bandwidth, n_quantiles = 5, n_rounds = 8,
                        max_depth = 4, min_node_size = 10, patience = 3, threads = threads)
      list(n_trees = cv$n_trees, bandwidth = cv$bandwidth, folds = cv$folds, rng = runif(1))
    }
    one <- run(1)
    for (threads in c(2, 3)) {
      expect_true(identical(run(threads), one, num.eq = FALSE),
                  label = sprintf("cv (%s) with %d threads equals one thread", name, threads))
    }
  }
})

test_that("cross-validation draws R's stream exactly, its folds in turn or side by side", {
  # With several threads the folds grow side by side from copies of R's
  # generator; trees whose node counts change from round to round (small
  # folds, deep trees) make the expected draws wrong and the folds grow again.
  # Whatever happens, the search and R's generator afterwards must be those
  # of one thread. A leaf budget and another generator kind take turns.
  p <- thread_problem("categorical", n = 6000)
  w <- rexp(nrow(p$x))
  cases <- list(
    side_by_side = list(),
    guesses_missed = list(max_depth = 7, min_node_size = 30),
    case_weights = list(weights = w),
    likelihood = list(score = "likelihood"),
    leaf_budget = list(leaf_budget = 200),
    five_folds = list(folds = 5, sample_fraction = 0.2, min_node_size = 40)
  )
  run <- function(args, threads) {
    set.seed(21)
    cv <- do.call(veltrask_cv, c(list(p$x, p$y, n_quantiles = 5, n_rounds = 25, patience = 25,
                                      threads = threads), args))
    list(cv = cv[c("n_trees", "bandwidth", "folds", "curve")], seed = .Random.seed,
         after = runif(2))
  }
  for (name in names(cases)) {
    args <- utils::modifyList(list(folds = 3), cases[[name]])
    one <- run(args, 1)
    for (threads in c(2, 4)) {
      expect_true(identical(run(args, threads), one, num.eq = FALSE),
                  label = sprintf("cv (%s) with %d threads equals one thread", name, threads))
    }
  }
  old <- RNGkind("L'Ecuyer-CMRG")
  on.exit(RNGkind(old[1]), add = TRUE)
  expect_true(identical(run(list(folds = 3), 2), run(list(folds = 3), 1), num.eq = FALSE),
              label = "cv under another generator kind with 2 threads equals one thread")
})

test_that("the thread setting is read, set, checked and restored after a call", {
  old <- veltrask_threads()
  on.exit(options(veltrask.threads = old))
  expect_identical(veltrask_set_threads(2), old)
  expect_identical(veltrask_threads(), 2L)

  d <- toy_frame()
  fit <- toy_fit(d, threads = 1)
  expect_identical(veltrask_threads(), 2L)
  # The call's setting is undone when the call fails, too.
  expect_error(predict(fit, d, threads = 1, type = "nonsense"), "type")
  expect_identical(veltrask_threads(), 2L)

  bad <- list(list(0, "`n` must be at least 1"), list(1.5, "`n` must be a whole number"),
              list(NA, "`n` must be a single whole number"),
              list("2", "`n` must be a single whole number"))
  for (case in bad) expect_error(veltrask_set_threads(case[[1]]), case[[2]], fixed = TRUE)
  expect_error(toy_fit(d, threads = 0), "`threads` must be at least 1", fixed = TRUE)
  expect_error(predict(fit, d, threads = c(1, 2)), "`threads` must be a single whole number",
               fixed = TRUE)
  options(veltrask.threads = "all")
  expect_error(predict(fit, d), "option `veltrask.threads` must be one positive whole number",
               fixed = TRUE)
  options(veltrask.threads = 2)
})

test_that("VELTRASK_NUM_THREADS sets the count at load; a bad value warns and is ignored", {
  skip_if_not_installed("callr")
  at_load <- function(value) {
    env <- c(callr::rcmd_safe_env(), VELTRASK_NUM_THREADS = value)
    callr::r(function() {
      w <- NULL
      n <- withCallingHandlers(
        { loadNamespace("veltrask"); veltrask::veltrask_threads() },
        warning = function(cnd) { w <<- conditionMessage(cnd); invokeRestart("muffleWarning") })
      list(n = n, warning = w, default = veltrask:::default_threads())
    }, env = env, libpath = .libPaths())
  }
  two <- at_load("2")
  expect_identical(two$n, 2L)
  expect_null(two$warning)
  bad <- at_load("many")
  expect_identical(bad$n, bad$default)
  expect_match(bad$warning, "VELTRASK_NUM_THREADS must be a positive whole number")
})
