# Partial dependence, the fan along a feature, and the plots of contributions.

partial_frame <- function(n = 300, seed = 8) {
  set.seed(seed)
  d <- data.frame(x = runif(n), g = factor(sample(c("u", "v", "w"), n, replace = TRUE)),
                  when = as.Date("2020-01-01") + sample.int(400, n, replace = TRUE))
  d$y <- 5 * d$x + (1 + 3 * (d$g == "w")) * rnorm(n)
  d
}

# Plots are drawn on a null device.
quietly_drawn <- function(expr) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expr
}

test_that("partial dependence averages the rows' quantiles at every grid value", {
  d <- partial_frame()
  set.seed(1)
  fit <- veltrask(y ~ ., data = d, n_rounds = 30)
  set.seed(2)
  pd <- veltrask_partial(fit, d, "x", n_grid = 7, ice = 5)
  expect_s3_class(pd, "veltrask_partial")
  expect_length(pd$grid, 7)
  expect_equal(range(pd$grid), unname(quantile(d$x, c(0.01, 0.99), type = 1)))
  for (i in c(1, 4, 7)) {
    moved <- d
    moved$x <- pd$grid[i]
    q <- predict(fit, moved)
    expect_equal(pd$quantiles[i, ], colMeans(q))
    expect_equal(pd$ice[, i, ], q[pd$ice_rows, ], ignore_attr = TRUE)
  }
  expect_false(is.unsorted(pd$ice_rows))
  expect_true(all(apply(pd$quantiles, 1, function(v) !is.unsorted(v))))

  # A categorical feature takes each of its levels, of its own kind; a date a
  # grid of dates; a grid may be given.
  cat_pd <- veltrask_partial(fit, d, "g")
  expect_identical(cat_pd$grid, factor(c("u", "v", "w")))
  expect_gt(cat_pd$quantiles[3, 9] - cat_pd$quantiles[3, 1],
            cat_pd$quantiles[1, 9] - cat_pd$quantiles[1, 1])
  expect_s3_class(veltrask_partial(fit, d, "when", n_grid = 4)$grid, "Date")
  given <- veltrask_partial(fit, d, "x", grid = c(0.5, 0.1))
  expect_identical(given$grid, c(0.1, 0.5))
  if (requireNamespace("data.table", quietly = TRUE)) {
    dt <- data.table::as.data.table(d)
    expect_identical(veltrask_partial(fit, dt, "x", grid = c(0.5, 0.1))$quantiles, given$quantiles)
    expect_identical(dt$x, d$x)
  }
  quietly_drawn({
    expect_invisible(plot(pd))
    plot(cat_pd)
    plot(pd, ice_level = 0.9)
  })
  expect_output(print(pd), "partial dependence of y on `x`: 7 values")

  errors <- list(
    list(list(feature = "nope"), "`feature` must name one column of `data`"),
    list(list(feature = "x", grid = c("a")), "`grid` must be numeric"),
    list(list(feature = "g", grid = c("u", "z")), "\"z\", which is not a value of `g`"),
    list(list(feature = "x", ice = 1000), "`ice` must be"),
    list(list(feature = "x", n_grid = 1), "`n_grid` must be"))
  for (case in errors) {
    expect_error(do.call(veltrask_partial, c(list(fit, d), case[[1]])), case[[2]], fixed = TRUE)
  }
  d$unused <- 1
  expect_error(veltrask_partial(fit, d, "unused"), "which the fit does not use", fixed = TRUE)
})

test_that("the fan along one of several features is their partial dependence", {
  d <- partial_frame()
  set.seed(3)
  several <- veltrask(y ~ x + g, data = d, n_rounds = 30)
  one <- veltrask(y ~ x, data = d, n_rounds = 30)
  quietly_drawn({
    drawn <- veltrask_plot_fan(several, d, along = "x", y = d$y)
    own <- veltrask_plot_fan(one, d, along = "x")
    by_row <- veltrask_plot_fan(several, d)
  })
  expect_s3_class(drawn, "veltrask_partial")
  expect_length(drawn$grid, 50)
  expect_equal(range(drawn$grid), range(d$x))
  moved <- d
  moved$x <- drawn$grid[10]
  expect_equal(drawn$quantiles[10, ], colMeans(predict(several, moved)))
  # Along the only feature, and along the rows, each row's own quantiles.
  expect_identical(own, predict(one, d))
  expect_identical(by_row, predict(several, d))
})

test_that("contribution plots draw what predict() gives", {
  d <- partial_frame()
  set.seed(4)
  fit <- veltrask(y ~ ., data = d, n_rounds = 30)
  quietly_drawn({
    bars <- veltrask_plot_contributions(fit, d, kind = "bar")
    swarm <- veltrask_plot_contributions(fit, d)
    median <- veltrask_plot_contributions(fit, d, of = c(median = "q0.5"), max_features = 2)
    steps <- veltrask_plot_breakdown(fit, d, row = 17, max_features = 1)
  })
  ct <- predict(fit, d, type = "contribution", of = c("q0.5", "q0.9 - q0.1"))
  expect_equal(unname(bars), unname(apply(abs(ct[, 1:3, ]), c(2, 3), mean)))
  expect_identical(colnames(bars), c("50%", "width 90% - 10%"))
  expect_identical(colnames(swarm), "width 90% - 10%")
  expect_equal(unname(swarm[, 1]), unname(bars[, 2]))
  # One row's steps start at the bias and end at its quantiles.
  q <- predict(fit, d[17, ])
  expect_equal(unlist(steps$steps[nrow(steps$steps), ]), q[1, ], tolerance = 1e-9)
  expect_equal(unlist(steps$steps[1, ]), predict(fit, d[1, ], type = "contribution")[1, "(bias)", ],
               tolerance = 1e-12)
  expect_identical(steps$labels, c("(bias)", steps$labels[2], "2 other features",
                                   if (!is.null(fit$calibration)) "calibration", "prediction"))

  expect_error(veltrask_plot_contributions(fit, d, of = c(0.1, 0.9)), "a beeswarm shows one level",
               fixed = TRUE)
  expect_error(veltrask_plot_contributions(fit, d, contributions = matrix(1, 2, 2)),
               "`contributions` must be an array", fixed = TRUE)
  expect_error(veltrask_plot_breakdown(fit, d, row = 0), "`row` must be one row number", fixed = TRUE)
})

test_that("shapviz plots contributions of a fit", {
  skip_if_not_installed("shapviz")
  d <- partial_frame()
  set.seed(5)
  fit <- veltrask(y ~ ., data = d, n_rounds = 30)
  sv <- shapviz::shapviz(fit, X_pred = d, of = c(width = "q0.9 - q0.1"))
  expect_s3_class(sv, "shapviz")
  ct <- predict(fit, d, type = "contribution", of = c(width = "q0.9 - q0.1"), monotone = FALSE)
  expect_equal(shapviz::get_shap_values(sv), ct[, 1:3, 1], ignore_attr = TRUE)
  expect_equal(shapviz::get_baseline(sv), ct[1, "(bias)", 1], ignore_attr = TRUE)
  expect_identical(shapviz::get_feature_values(sv)$g, d$g)
  several <- shapviz::shapviz(fit, X_pred = d[1:40, ], of = c(0.1, 0.5, 0.9))
  expect_s3_class(several, "mshapviz")
  expect_identical(names(several), c("10%", "50%", "90%"))
  quietly_drawn({
    print(shapviz::sv_importance(sv, kind = "beeswarm"))
    print(shapviz::sv_waterfall(sv, row_id = 3))
    print(shapviz::sv_dependence(sv, "x"))
    print(shapviz::sv_importance(several))
  })
  expect_error(shapviz::shapviz(fit), "`X_pred` (the rows to explain) is required", fixed = TRUE)
})
