test_that("nobs and formula work; fitted, residuals, coef and deviance say what to use", {
  d <- toy_frame()
  fit <- toy_fit(d)
  expect_identical(nobs(fit), nrow(d))
  expect_equal(formula(fit), y ~ x + f, ignore_attr = TRUE)
  set.seed(1)
  plain <- veltrask(d[c("x", "f")], d$y, n_rounds = 3)
  expect_error(formula(plain), "not a formula")
  refusals <- list(
    list(fitted, "use predict\\(fit, newdata"),
    list(residuals, "y - predict\\(fit"),
    list(coef, "veltrask_trees"),
    list(deviance, "fit\\$loss")
  )
  for (case in refusals) expect_error(case[[1]](fit), case[[2]])
})

test_that("the trees, starting values and learning rate rebuild the predictions", {
  set.seed(2)
  n <- 200
  d <- data.frame(x = 1e6 + runif(n) * 100, z = runif(n))
  d$y <- 5e4 + d$x / 10 + 3 * d$z + rnorm(n)
  set.seed(1)
  fit <- veltrask(y ~ x + z, data = d, n_rounds = 15, max_depth = 2, min_node_size = 5,
                  n_quantiles = 3, learning_rate = 0.3)
  trees <- veltrask_trees(fit)
  base <- attr(trees, "base")
  rate <- attr(trees, "learning_rate")
  expect_equal(rate, 0.3, tolerance = 1e-7)
  new <- d[1:25, ]
  rebuilt <- matrix(base, nrow(new), 3, byrow = TRUE)
  for (t in unique(trees$tree)) {
    nodes <- trees[trees$tree == t, ]
    for (i in seq_len(nrow(new))) {
      at <- 1
      repeat {
        node <- nodes[nodes$node == at, ]
        if (node$leaf) break
        at <- if (new[[node$feature]][i] <= node$threshold) node$left else node$right
      }
      rebuilt[i, ] <- rebuilt[i, ] + rate * node$weight * node$values[[1]]
    }
  }
  expect_equal(unname(rebuilt), unname(predict(fit, new, monotone = FALSE)), tolerance = 1e-5)
})

test_that("permutation importance is near zero for a noise feature and large for the signal", {
  set.seed(3)
  n <- 400
  d <- data.frame(signal = runif(n), noise = runif(n))
  d$y <- 10 * d$signal + rnorm(n)
  set.seed(1)
  fit <- veltrask(y ~ ., data = d, n_rounds = 60, min_node_size = 5)
  set.seed(4)
  new <- data.frame(signal = runif(n), noise = runif(n))
  new$y <- 10 * new$signal + rnorm(n)
  set.seed(5)
  imp <- veltrask_importance(fit, new)
  expect_identical(imp$feature, c("signal", "noise"))
  by_name <- setNames(imp$permutation, imp$feature)
  expect_gt(by_name[["signal"]], 20 * abs(by_name[["noise"]]))
  expect_gt(imp$splits[imp$feature == "noise"], 0)
  expect_error(veltrask_importance(fit, new[c("signal", "noise")]), "`y` .* is required")
})

test_that("a cross-validation result prints, summarises, and warns when used on other data", {
  d <- toy_frame(90)
  set.seed(1)
  cv <- veltrask_cv(y ~ x + f, data = d, folds = 3, n_rounds = 10, min_node_size = 5)
  s <- summary(cv)
  expect_identical(sum(s$fold_sizes), 90L)
  shown <- capture.output(print(s))
  expect_true("Folds: 3 (rows per fold: 30 30 30)" %in% shown)
  expect_match(shown, "^Trees chosen: [0-9]+ of at most 10$", all = FALSE)
  expect_match(shown, "^Bandwidth: [0-9.e+-]+ \\(searched in \\[[0-9.e+-]+, [0-9.e+-]+\\]\\)$", all = FALSE)
  expect_match(shown, "learning_rate = 0.1,", fixed = TRUE, all = FALSE)
  expect_warning(veltrask(y ~ x + f, data = d[1:60, ], cv = cv),
                 "`cv` was run on 90 rows but this fit has 60")
  expect_warning(veltrask(y ~ x + f, data = d, cv = cv), NA)
  expect_warning(veltrask(y ~ x, data = d, cv = cv),
                 "`cv` was run on the features `x`, `f` but this fit has `x`", fixed = TRUE)
  # The short prints: values in one column after their labels, no trailing spaces.
  for (shown in list(capture.output(print(cv)), capture.output(print(veltrask(y ~ x + f, data = d, cv = cv))))) {
    expect_false(any(grepl(" $", shown)))
    expect_length(unique(nchar(sub("^( +[a-z ]+: +).*$", "\\1", shown[-1]))), 1)
  }
})

test_that("the cross-validation curve is kept in y's units and plotted", {
  d <- toy_frame(120)
  cv_of <- function(y, score = "loss") {
    set.seed(3)
    veltrask_cv(d["x"], y, folds = 3, n_rounds = 25, min_node_size = 5, score = score)
  }
  near <- cv_of(d$y)
  far <- cv_of(1e7 + 8 * d$y)
  expect_identical(far$n_trees, near$n_trees)
  expect_identical(which.min(near$curve), near$n_trees)
  # A mean loss scales with y; a mean log-likelihood moves by log(8).
  expect_equal(far$curve, 8 * near$curve, tolerance = 1e-4)
  lik <- cv_of(d$y, "likelihood")
  lik_far <- cv_of(1e7 + 8 * d$y, "likelihood")
  expect_equal(lik_far$curve, lik$curve - log(8), tolerance = 1e-4)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(near, main = "CV", col = "red"))
})

test_that("verbose = TRUE shows rounds and leaves the results alone", {
  d <- toy_frame(100)
  set.seed(1)
  quiet <- veltrask(y ~ x, data = d, n_rounds = 12, min_node_size = 5, verbose = FALSE)
  set.seed(1)
  shown <- capture.output(loud <- veltrask(y ~ x, data = d, n_rounds = 12, min_node_size = 5,
                                           verbose = TRUE), type = "message")
  expect_identical(loud$bytes, quiet$bytes)
  expect_match(paste(shown, collapse = ""), "round 12 of 12, loss")
  # A fit that stops early has no known end: the line names the best round so
  # far. Output captured here is no console: whole lines (the first round's,
  # then one every few seconds and the last), no carriage returns.
  d <- toy_frame(500)
  lines <- capture.output(veltrask(y ~ x, data = d, n_rounds = 40, min_node_size = 5,
                                   early_stopping = "holdout", verbose = TRUE), type = "message")
  expect_false(any(grepl("\r", lines, fixed = TRUE)))
  # The fit on the held-out split, then the kept trees grown again on all rows.
  early <- grepl("^veltrask: round [0-9]+ \\(best [0-9]+\\), loss [0-9.]+, [0-9]+s elapsed", lines)
  again <- grepl("^veltrask: round [0-9]+ of ([0-9]+), loss [0-9.]+, [0-9]+s elapsed", lines)
  expect_true(all(early | again), info = paste(lines, collapse = "\n"))
  expect_match(lines[1], "^veltrask: round 1 \\(best 1\\)")
  expect_match(lines[length(lines)], "veltrask: round ([0-9]+) of \\1, loss", perl = TRUE)
  # A default fit's cross-validation shows its rounds first.
  lines <- capture.output(veltrask(y ~ x, data = d, n_rounds = 40, min_node_size = 5,
                                   verbose = TRUE), type = "message")
  expect_match(lines[1], "^veltrask_cv: round 1 of at most 40, score")
  expect_match(lines[length(lines)], "veltrask: round ([0-9]+) of \\1, loss", perl = TRUE)
  expect_error(veltrask(y ~ x, data = d, verbose = "yes"), "`verbose` must be TRUE or FALSE")
  # Redrawn in place only on a console: a terminal, or a front end's.
  expect_identical(progress_every(tty = TRUE, console = FALSE), 0)
  expect_identical(progress_every(tty = FALSE, console = TRUE), 0)
  expect_identical(progress_every(tty = FALSE, console = FALSE), 5)
})

test_that("print and summary of a fit whose `loss` was altered do not fail", {
  fit <- toy_fit()
  alterations <- list(NULL, "text", 1:3, fit$loss[, 1:2], fit$loss[, 0], matrix("a", 9, 30),
                      list(1, 2))
  for (loss in alterations) {
    bad <- fit
    bad["loss"] <- list(loss)
    expect_output(print(bad), "not shown: the fit's `loss` does not hold a column per tree",
                  fixed = TRUE, info = deparse(loss)[1])
    expect_output(print(summary(bad)), "Final mean pinball loss by level", info = deparse(loss)[1])
    expect_true(all(is.na(summary(bad)$final_loss)))
  }
  expect_output(print(fit), "(summed over levels, training rows)", fixed = TRUE)
})

test_that("a fit from x and y is named after the response the caller wrote", {
  d <- toy_frame()
  resp <- d$y
  set.seed(1)
  cases <- list(
    list(veltrask(d[c("x", "f")], resp, n_rounds = 2), "resp"),
    list(veltrask(d[c("x", "f")], d$y, n_rounds = 2), "d$y"),
    list(do.call(veltrask, list(d[c("x", "f")], d$y, n_rounds = 2)), "y")
  )
  for (case in cases) {
    fit <- case[[1]]
    expect_identical(fit$response, case[[2]])
    shown <- capture.output(print(fit))
    expect_match(shown[1], paste0("levels of ", case[[2]]), fixed = TRUE)
    expect_false(any(grepl(" $", shown)), info = case[[2]])
    # The name is part of the sealed fit: a restored copy still predicts.
    restored <- unserialize(serialize(fit, NULL))
    expect_identical(predict(restored, d[1:3, ]), predict(fit, d[1:3, ]))
  }
})

test_that("print describes single-level, validation and cross-validated fits as they are", {
  d <- toy_frame(200)
  set.seed(1)
  cv <- veltrask_cv(y ~ x + f, data = d, folds = 3, n_rounds = 20, min_node_size = 5)
  cases <- list(
    list(toy_fit(d, quantiles = 0.3), "predicting 1 quantile level of y", "tails:"),
    # 200 rows leave about 20 beyond each end decile: too few to estimate a tail index.
    list(toy_fit(d), "tails: +exponential: too few training rows beyond the end levels to estimate an index \\([0-9]+ below, [0-9]+ above; 50 needed\\)", "(lower"),
    list(toy_fit(d[1:120, ], valid = d[121:200, ]), "rows: +120 training, 80 validation", NULL),
    list(veltrask(y ~ x + f, data = d, cv = cv),
         "bandwidth: +[0-9.]+ \\(cross-validated; predict\\(\\) smooths by it only when given `bandwidth`\\)", NULL))
  for (case in cases) {
    shown <- capture.output(print(case[[1]]))
    expect_true(any(grepl(case[[2]], shown)), info = case[[2]])
    if (!is.null(case[[3]])) expect_false(any(grepl(case[[3]], shown, fixed = TRUE)), info = case[[3]])
  }
})
