# Every bad call and the message it must give: the message names the argument
# and says what is wrong.

test_that("fitting rejects bad arguments with a message naming them", {
  set.seed(1)
  m <- matrix(runif(40), 20, 2)
  y <- m[, 1] + rnorm(20)
  y_na <- replace(y, 3, NA)
  d <- toy_frame(40)
  listy <- data.frame(a = 1:20)
  listy$l <- as.list(1:20)
  dup <- data.frame(a = 1:20, a = 1:20, check.names = FALSE)
  cases <- list(
    list(quote(veltrask("a", y)), "`x` must be a numeric matrix or a data frame, not a (character)"),
    list(quote(veltrask(list(1, 2), y)), "`x` must be a numeric matrix or a data frame, not an object of class list"),
    list(quote(veltrask(m, y[-1])), "`y` has 19 values but the features have 20 rows"),
    list(quote(veltrask(m, y_na)), "`y` must not contain missing values (NA or NaN at position 3)"),
    list(quote(veltrask(m, replace(y, 2, Inf))), "`y` must be finite (infinite at position 2)"),
    list(quote(veltrask(m, replace(y, 4, 1e39))), "`y` must stay within the single-precision range (about 3.4e38); too large at position 4"),
    list(quote(veltrask(m, factor(y))), "`y` must be a numeric vector, not a factor of length 20"),
    list(quote(veltrask(m, as.character(y))), "`y` must be a numeric vector"),
    list(quote(veltrask(m, cbind(y, y))), "`y` must be a vector (or a one-column matrix), not a numeric matrix with 20 rows and 2 columns"),
    list(quote(veltrask(m, data.frame(y))), "`y` must be a numeric vector, not a data frame with 20 rows and 1 column"),
    list(quote(veltrask(m, array(y, c(2, 5, 2)))), "`y` must be a vector (or a one-column matrix), not a numeric array with dimensions 2 x 5 x 2"),
    list(quote(veltrask(m, y, n_quantiles = 0)), "`n_quantiles` must be at least 1 and at most 1000, not 0"),
    list(quote(veltrask(m, y, n_quantiles = 2.5)), "`n_quantiles` must be a whole number, not 2.5"),
    list(quote(veltrask(m, y, n_quantiles = "9")), "`n_quantiles` must be a single whole number, not 9 (character)"),
    list(quote(veltrask(m, y, n_rounds = -1)), "`n_rounds` must be at least 0"),
    list(quote(veltrask(m, y, n_rounds = c(1, 2))), "`n_rounds` must be a single whole number, not a numeric vector of length 2"),
    list(quote(veltrask(m, y, n_rounds = NA)), "`n_rounds` must be a single whole number"),
    list(quote(veltrask(m, y, learning_rate = 0)), "`learning_rate` must be greater than 0"),
    list(quote(veltrask(m, y, learning_rate = NA_real_)), "`learning_rate` must be a single number"),
    list(quote(veltrask(m, y, learning_rate = Inf)), "`learning_rate` must be finite, not Inf"),
    # A rate above 1 overshoots every leaf's quantile; from about 2 on the fit diverges.
    list(quote(veltrask(m, y, learning_rate = 3)), "`learning_rate` must be greater than 0 and at most 1, not 3"),
    list(quote(veltrask(m, y, learning_rate = 1.5)), "`learning_rate` must be greater than 0 and at most 1, not 1.5"),
    list(quote(veltrask_cv(m, y, learning_rate = 1e6)), "`learning_rate` must be greater than 0 and at most 1, not 1e+06"),
    list(quote(veltrask(m, y, max_depth = 65)), "`max_depth` must be at least 0 and at most 64, not 65"),
    list(quote(veltrask(m, y, min_node_size = 0)), "`min_node_size` must be at least 1"),
    list(quote(veltrask(m, y, sample_fraction = 0)), "`sample_fraction` must be greater than 0 and at most 1, not 0"),
    list(quote(veltrask(m, y, sample_fraction = 1.5)), "`sample_fraction` must be greater than 0 and at most 1, not 1.5"),
    list(quote(veltrask(m, y, sample_fraction = 0.01)), "`sample_fraction` (0.01) leaves no row to grow a tree on out of 20 training rows"),
    list(quote(veltrask(m, y, max_bins = 1)), "`max_bins` must be at least 2 and at most 1048576, not 1"),
    list(quote(veltrask(m, y, patience = -1)), "`patience` must be at least 0"),
    list(quote(veltrask(m, y, nrounds = 5)), "unknown argument: `nrounds` (did you mean `n_rounds`?)"),
    list(quote(veltrask(m, y, eta = 0.1, foo = 1)), "unknown arguments: `eta` (did you mean `learning_rate`?), `foo`"),
    list(quote(veltrask(m, y, 9, 100, 0.1, 3, 5, 1, 64, 5, NULL, NULL, NULL, "extra")), "unknown argument: an unnamed argument (extra (character))"),
    list(quote(veltrask(m, y, valid = list(x = m))), "`valid` must be NULL, a binned dataset or a list with elements `x` (features) and `y` (responses)"),
    list(quote(veltrask(m, y, valid = list(x = m[, 1, drop = FALSE], y = y))), "`valid$x` has 1 columns but the model was fitted on 2"),
    list(quote(veltrask(m, y, valid = list(x = m, y = y_na))), "`valid$y` must not contain missing values"),
    list(quote(veltrask(m, y, valid = list(x = m, y = y[1:5]))), "`valid$y` has 5 values but the features have 20 rows"),
    list(quote(veltrask(m, y, cv = 5)), "`cv` must be the result of veltrask_cv(), not 5 (numeric)"),
    list(quote(veltrask(listy, y)), "column `l` of `x` is an object of class list; columns must be numeric, factor, character or logical"),
    list(quote(veltrask(dup, y)), "column names of `x` must be unique; repeated: `a`"),
    list(quote(veltrask(m[, 0], y)), "`x` must have at least one column"),
    list(quote(veltrask(y ~ x, data = list(x = 1))), "`data` must be a data frame, not an object of class list"),
    list(quote(veltrask(y ~ x + zz, data = d)), "cannot evaluate the formula with `data`: object 'zz' not found"),
    list(quote(veltrask(d[0, ], numeric(0))), "`x` must have at least one row"),
    list(quote(veltrask(~ x, data = d)), "`formula` must have a response on its left-hand side"),
    list(quote(veltrask(y ~ x * f, data = d)), "interactions such as `x:f` are not supported"),
    list(quote(veltrask(y ~ x, data = d, valid = m)), "`valid` must be NULL or a data frame with the variables of the formula"),
    list(quote(veltrask(y ~ x, data = d, valid = d["x"])), "`valid` lacks variable `y` of the formula")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
})

test_that("prediction rejects bad arguments with a message naming them", {
  d <- toy_frame(60)
  fit <- toy_fit(d)
  set.seed(1)
  as_text <- transform(d, x = as.character(x))
  as_number <- transform(d, f = as.numeric(f))
  # Row names replaced by a shorter vector: the frame says 10 rows.
  bad_rows <- d
  attr(bad_rows, "row.names") <- 1:10
  cases <- list(
    list(quote(predict(fit)), "`newdata` is required: the fit does not keep its training data"),
    list(quote(predict(fit, d["x"])), "`newdata` lacks column `f` used by the model"),
    list(quote(predict(fit, d["y"])), "`newdata` lacks columns `x`, `f` used by the model"),
    list(quote(predict(fit, as.matrix(d["x"]))), "`newdata` must be a data frame for a fit made from a formula, not a numeric matrix with 60 rows and 1 column; convert it with as.data.frame()"),
    list(quote(predict(fit, d, type = "quantiles")), "`type` must be one of \"quantile\", \"density\", \"cdf\", \"sample\", \"interval\", \"mass\", \"contribution\", not quantiles (character)"),
    list(quote(predict(fit, d, monotone = NA)), "`monotone` must be TRUE or FALSE"),
    list(quote(predict(fit, d, y = 1)), "`y` is only used with `type = \"density\"`"),
    list(quote(predict(fit, d, type = "density", quantiles = 0.5)), "`quantiles` is only used with `type = \"quantile\"`"),
    list(quote(predict(fit, d, foo = 1)), "unknown argument: `foo`"),
    list(quote(predict(fit, new_data = d)), "unknown argument: `new_data` (did you mean `newdata`?)"),
    list(quote(predict(fit, d, level = 0.5)), "`level` is only used with `type = \"interval\"`; quantiles at other levels are asked for with `quantiles`"),
    list(quote(predict(fit, d, type = "cdf", y = 1, level = 0.8)), "`level` is only used with `type = \"interval\"`"),
    list(quote(predict(fit, d, type = "interval", n_draws = 5)), "`n_draws` is only used with `type = \"sample\"`"),
    list(quote(predict(fit, d, type = "density", bandwidth = 1)), "`y` (the response values at which to evaluate the distribution) is required"),
    list(quote(predict(fit, d, type = "interval", level = 1 - 1e-16)), "`level` must be less than 1 by enough to leave an upper end below 1"),
    list(quote(predict(fit, d, type = "sample", n_draws = 1e12)), "ask for fewer draws (`n_draws`)"),
    list(quote(predict(fit, d, monotone = FALSE, quantiles = 0.05)), "`monotone = FALSE` gives the raw fitted quantiles only"),
    list(quote(predict(fit, d, type = "density", y = c(1, NA), bandwidth = 1)), "`y` must contain finite numbers only"),
    list(quote(predict(fit, d, type = "density", y = "1", bandwidth = 1)), "`y` must be a numeric vector"),
    list(quote(predict(fit, d, type = "density", y = 1, bandwidth = -1)), "`bandwidth` must be greater than 0, not -1"),
    list(quote(predict(fit, d, type = "density", y = 1, bandwidth = c(1, 2))), "`bandwidth` must be a single number"),
    list(quote(predict(fit, d, type = "density", y = 1, bandwidth = 1, monotone = FALSE)), "`monotone = FALSE` cannot be used with `type = \"density\"`"),
    list(quote(predict(fit, as_text)), "column `x` of `newdata` must be numeric, as when fitting, not character"),
    list(quote(predict(fit, as_number)), "column `f` of `newdata` must be a factor, character or logical column (it was factor when fitting), not numeric"),
    list(quote(predict(fit, transform(d, x = x > 0.5))), "column `x` of `newdata` must be numeric, as when fitting, not logical"),
    list(quote(predict(fit, bad_rows)), "`newdata` is a malformed data frame: its row names say 10 rows, but column `x` holds 60 values"),
    list(quote(predict(fit, d[0, ], type = "sample", n_draws = 2^31)), "`n_draws` must be at least 1 and at most 2147483647, not 2147483648"),
    list(quote(predict(fit, d, type = "density", y = 1, bandwidth = 1e-310)), "`bandwidth` must be at least 2.2e-308 (the smallest normal double), not 1e-310"),
    list(quote(predict(structure(list(), class = "veltrask"), d)), "`object` is an incomplete veltrask fit"),
    list(quote(veltrask_trees("fit")), "`fit` must be a fit made by veltrask(), not fit (character)"),
    list(quote(veltrask_importance(NULL)), "`fit` must be a fit made by veltrask(), not NULL"),
    list(quote(veltrask_plot_fan(fit, d, along = "nope")), "`along` names no column of `newdata`: \"nope\""),
    list(quote(veltrask_plot_fan(fit, d, along = "f")), "`along` must name a numeric, Date or POSIXct column; `f` is not"),
    list(quote(veltrask_plot_fan(fit, d, y = 1:3)), "`y` must be NULL or a numeric vector of 60 values"),
    list(quote(veltrask_plot_density(fit, d, rows = 0)), "`rows` must be row numbers between 1 and 60"),
    list(quote(veltrask_plot_density(fit, d, bandwidth = 0)), "`bandwidth` must be greater than 0")
  )
  pdf(NULL)
  on.exit(dev.off())
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
  # Another package's name is pointed to ours only where the function has it.
  expect_error(predict(fit, d, ntrees = 2), "unknown argument: `ntrees`$")
  # Levels too near 0 or 1 for a calibration made by an earlier version are
  # named with the digits that tell them from 0 and 1.
  calibrated <- fit
  calibrated$calibration <- suppressWarnings(make_level_calibration(runif(nrow(d)), model_levels(fit)))
  expect_warning(predict(calibrated, d[1:2, ], quantiles = c(1e-10, 1 - 1e-6)),
                 "too few for levels 1e-10, 0.999999:", fixed = TRUE)
})

test_that("cross-validation rejects bad arguments before any training", {
  d <- toy_frame(30)
  x <- d[c("x", "f")]
  cases <- list(
    list(quote(veltrask_cv(x, d$y, folds = 1)), "`folds` must be at least 2 and at most 30, not 1"),
    list(quote(veltrask_cv(x, d$y, folds = 31)), "`folds` must be at least 2 and at most 30, not 31"),
    list(quote(veltrask_cv(x, d$y, folds = 1:5)), "`folds` has 5 fold ids but the features have 30 rows"),
    list(quote(veltrask_cv(x, d$y, folds = c(NA, rep(1:2, length.out = 29)))), "`folds` must not contain missing fold ids"),
    list(quote(veltrask_cv(x, d$y, folds = rep("a", 30))), "`folds` must contain at least 2 different fold ids"),
    list(quote(veltrask_cv(x, d$y, folds = list(1, 2))), "`folds` must be a number of folds or a vector of fold ids"),
    list(quote(veltrask_cv(x, d$y, bandwidth = c(2, 1))), "`bandwidth` must satisfy 0 < lower <= upper, not c(2, 1)"),
    list(quote(veltrask_cv(x, d$y, bandwidth = c(0, 1))), "`bandwidth` must satisfy 0 < lower <= upper"),
    list(quote(veltrask_cv(x, d$y, bandwidth = 1)), "`bandwidth` must be NULL, FALSE or two finite numbers c(lower, upper)"),
    list(quote(veltrask_cv(x, d$y, bandwidth = c(1, Inf))), "`bandwidth` must be NULL, FALSE or two finite numbers"),
    list(quote(veltrask_cv(x, d$y, score = "aic")), "`score` must be one of \"loss\", \"likelihood\""),
    list(quote(veltrask_cv(x, d$y, score = "likelihood", bandwidth = FALSE)), "`bandwidth = FALSE` (no bandwidth tuning) needs `score = \"loss\"`"),
    list(quote(veltrask_cv(x, d$y, n_quantiles = 1)), "tuning a bandwidth needs `n_quantiles` of 2 or more"),
    list(quote(veltrask_cv(x, d$y[-1])), "`y` has 29 values but the features have 30 rows"),
    list(quote(veltrask_cv(x, d$y, folds = 2, sample_fraction = 0.03)), "`sample_fraction` (0.03) leaves no row to grow a tree on out of 15 training rows (in the smallest training part of the folds)"),
    list(quote(veltrask_cv(x, d$y, n_rounds = -2)), "`n_rounds` must be at least 0"),
    list(quote(veltrask_cv(y ~ x, data = d, nfolds = 3)), "unknown argument: `nfolds` (did you mean `folds`?)")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
})

test_that("a fit whose trees cannot split says so and names the setting to lower", {
  # 32 rows, each tree grown on 26: a node splits only with 2 * min_node_size rows.
  d <- toy_frame(32)
  splits <- function(fit) sum(!veltrask_trees(fit)$leaf)
  set.seed(1)
  expect_warning(fit <- veltrask(y ~ x + f, data = d, n_rounds = 5, min_node_size = 14),
                 "no tree can split: each is grown on 26 rows, fewer than twice `min_node_size` (14), so the fit ignores the features; lower `min_node_size` to 13 or less",
                 fixed = TRUE)
  expect_identical(splits(fit), 0L)
  expect_warning(fit <- veltrask(y ~ x + f, data = d, n_rounds = 5, min_node_size = 13), NA)
  expect_gt(splits(fit), 0L)
  expect_warning(veltrask(y ~ x + f, data = d, n_rounds = 5, min_node_size = 14, max_depth = 0), NA)
  expect_warning(veltrask_cv(y ~ x + f, data = d, folds = 4, n_rounds = 5),
                 "each is grown on 19 rows (in the smallest training part of the folds)", fixed = TRUE)
})
