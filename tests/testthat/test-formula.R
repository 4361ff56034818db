test_that("non-syntactic names work in formulas, with `.` and in prediction", {
  d <- toy_frame()
  names(d)[names(d) == "x"] <- "my col"
  set.seed(1)
  named <- veltrask(y ~ `my col` + f, data = d, n_rounds = 10, min_node_size = 5)
  set.seed(1)
  dotted <- veltrask(y ~ ., data = d, n_rounds = 10, min_node_size = 5)
  expect_identical(named$features, c("my col", "f"))
  expect_identical(dotted$bytes, named$bytes)
  expect_identical(predict(dotted, d[1:5, ]), predict(named, d[1:5, ]))
})

test_that("subset selects rows and a missing response is dropped with a message", {
  d <- toy_frame()
  d$y[c(3, 8)] <- NA
  d$x[5] <- NA
  set.seed(1)
  expect_message(fit <- veltrask(y ~ x + f, data = d, n_rounds = 5, min_node_size = 5),
                 "dropped 2 rows with a missing response `y`")
  # The missing feature value stays: only the response's rows go.
  expect_identical(nobs(fit), nrow(d) - 2L)
  expect_message(sub <- veltrask(y ~ x + f, data = d, subset = f != "c" & !is.na(y),
                                 n_rounds = 5, min_node_size = 5), NA)
  expect_identical(nobs(sub), sum(d$f != "c" & !is.na(d$y)))
  expect_error(veltrask(y ~ x + f, data = d, na.action = na.fail, n_rounds = 5),
               "the response `y` has 2 missing values")
  set.seed(2)
  expect_message(cv <- veltrask_cv(y ~ x, data = d, folds = 3, n_rounds = 5, min_node_size = 5,
                                   bandwidth = FALSE), "dropped 2 rows")
  expect_identical(cv$n_obs, nrow(d) - 2L)
})

test_that("matrix-valued terms become one column each, also at prediction", {
  d <- toy_frame()
  set.seed(1)
  fit <- veltrask(y ~ poly(x, 2) + f, data = d, n_rounds = 10, min_node_size = 5)
  expect_identical(fit$features, c("poly(x, 2)1", "poly(x, 2)2", "f"))
  # poly() keeps its coefficients from the fitting data: one row predicts as
  # it does among others.
  all_rows <- predict(fit, d[1:20, ])
  expect_identical(predict(fit, d[7, ]), all_rows[7, , drop = FALSE])
})

test_that("common slips get a message that points to the fix", {
  d <- toy_frame(40)
  dated <- data.frame(day = as.Date("2024-01-01") + 0:39, y = d$y)
  dated_fit <- veltrask(y ~ day, data = dated, n_rounds = 2, min_node_size = 5)
  cases <- list(
    list(quote(veltrask(d, y ~ x)), "the formula must come first: veltrask(y ~ x, data = <data frame>)"),
    list(quote(veltrask_cv(d, y ~ x)), "the formula must come first: veltrask_cv(y ~ x"),
    list(quote(veltrask("y ~ x", data = d)), "convert it: veltrask(as.formula(\"y ~ x\")"),
    list(quote(veltrask(y ~ x, data = d, weights = w_not_defined)),
         "cannot evaluate `weights`: object 'w_not_defined' not found"),
    list(quote(veltrask(y ~ x, data = d, folds = 5)), "`folds` belongs to veltrask_cv()"),
    list(quote(veltrask(d, "y")), "`y` must hold the responses, not name a column; with a formula: veltrask(y ~ ., data = <data frame>)"),
    list(quote(veltrask_cv(d, "y")), "with a formula: veltrask_cv(y ~ ., data"),
    list(quote(predict(dated_fit, transform(dated, day = as.character(day)))),
         "column `day` of `newdata` must be Date, as when fitting, not character; convert it with as.Date()"),
    list(quote(predict(veltrask(y ~ x, data = d, n_rounds = 2, min_node_size = 5), as.matrix(d["x"]))),
         "convert it with as.data.frame()")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})

test_that("POSIXlt columns (as strptime() makes them) go through a formula as their POSIXct times", {
  set.seed(12)
  n <- 200
  d <- data.frame(a = runif(n), when = as.POSIXct("2024-03-01", tz = "UTC") + runif(n, 0, 86400 * 30))
  d$y <- d$a + as.numeric(d$when) / 86400 + rnorm(n)
  lt <- d
  lt$when <- as.POSIXlt(d$when)
  set.seed(1)
  fit <- veltrask(y ~ ., data = d, n_rounds = 10, early_stopping = FALSE)
  set.seed(1)
  fit_lt <- veltrask(y ~ ., data = lt, n_rounds = 10, early_stopping = FALSE)
  expect_identical(predict(fit_lt, d), predict(fit, d))
  expect_identical(predict(fit, lt), predict(fit, d))
  expect_identical(predict(veltrask_calibrate(fit, lt[1:50, ]), d[51:60, ]),
                   predict(veltrask_calibrate(fit, d[1:50, ]), d[51:60, ]))
})
