cde <- function(pred, grid, y, h) native("predict_cde_pgb_cpp", pred, grid, y, h)
laplace <- function(y, p, h) exp(-abs(y - p) / h) / (2 * h)

test_that("a constant row has the Laplace density and a falling interval is flat at its left end", {
  y <- c(-2, 0.3, 1, 1.5, 4)
  h <- 0.7
  pred <- rbind(c(1, 1, 1), c(-0.5, -0.5, -0.5))
  got <- cde(pred, c(0.25, 0.5, 0.75), y, h)
  expect_equal(dim(got), c(2L, 5L))
  expect_equal(got[1, ], laplace(y, 1, h), tolerance = 1e-12)
  expect_equal(got[2, ], laplace(y, -0.5, h), tolerance = 1e-12)
  expect_equal(cde(matrix(c(1, 0), 1), c(0.25, 0.75), y, h)[1, ], laplace(y, 1, h),
               tolerance = 1e-12)
})

test_that("a rising curve gives the integral of the kernel along the curve", {
  grid <- c(0.2, 0.5, 0.8)
  row <- c(0, 1, 3)
  h <- 0.3
  quantile_curve <- approxfun(grid, row)
  for (y in c(-0.5, 0.4, 1.4, 5)) {
    want <- integrate(function(t) laplace(y, quantile_curve(t), h), 0.2, 0.8,
                      rel.tol = 1e-10)$value / 0.6
    expect_equal(cde(matrix(row, 1), grid, y, h)[1, 1], want, tolerance = 1e-8)
  }
})

test_that("rows are independent and non-decreasing rows integrate to about one", {
  set.seed(3)
  grid <- (1:9) / 10
  pred <- t(apply(matrix(rnorm(5 * 9), 5), 1, sort))
  y <- seq(-30, 30, length.out = 6001)
  all_rows <- cde(pred, grid, y, 0.4)
  for (i in seq_len(nrow(pred))) {
    expect_identical(cde(pred[i, , drop = FALSE], grid, y, 0.4)[1, ], all_rows[i, ])
    expect_equal(sum(all_rows[i, ]) * (y[2] - y[1]), 1, tolerance = 1e-4)
  }
})

test_that("empty shapes, a single level and NaN predictions", {
  expect_identical(dim(cde(matrix(0, 0, 3), c(0.25, 0.5, 0.75), c(1, 2), 1)), c(0L, 2L))
  expect_identical(dim(cde(matrix(0, 2, 3), c(0.25, 0.5, 0.75), numeric(0), 1)), c(2L, 0L))
  expect_true(all(is.nan(cde(matrix(c(1, 2), 2), 0.5, c(0, 1, 2), 1))))
  pred <- rbind(c(NaN, 1, 2), c(0, 1, NaN))
  got <- cde(pred, c(0.25, 0.5, 0.75), c(0, 1.2), 0.5)
  expect_true(all(is.nan(got[1, ])))
  # A NaN at the last level turns the last interval flat at the level before.
  expect_equal(got[2, ], cde(rbind(c(0, 1, 1)), c(0.25, 0.5, 0.75), c(0, 1.2), 0.5)[1, ])
})

test_that("arguments the density cannot use are rejected", {
  pred <- matrix(0, 2, 3)
  cases <- list(
    list(matrix(0L, 2, 3), c(0.25, 0.5, 0.75), 1, "`pred` must be a double matrix"),
    list(c(0, 1, 2), c(0.25, 0.5, 0.75), 1, "`pred` must be a matrix"),
    list(pred, c(0.25, 0.5), 1, "`grid` must hold one level per column of `pred` (3), not 2"),
    list(pred, c(0.25, 0.5, 0.75, 0.8), 1, "not 4"),
    list(matrix(0, 2, 0), numeric(0), 1, "`grid` must hold at least one level"),
    list(pred, 1:3, 1, "`grid` must be a double vector"),
    list(pred, c(0.25, 0.5, 0.75), 1L, "`y` must be a double vector")
  )
  for (case in cases) {
    expect_error(cde(case[[1]], case[[2]], case[[3]], 1), case[[4]], fixed = TRUE)
  }
})
