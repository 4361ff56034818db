test_that("the functions' defaults are the settings table's defaults", {
  table <- veltrask_settings()
  for (fun in list(veltrask:::veltrask.default, veltrask:::veltrask_cv.default)) {
    defaults <- formals(fun)[table$name]
    # NULL in a signature (chosen when fitting) is NA in the table.
    values <- vapply(defaults, function(d) { v <- eval(d); if (is.null(v)) NA_real_ else v }, 0)
    expect_identical(unname(values), table$default)
  }
})

test_that("the default depth follows the number of training rows, and a given or cross-validated depth wins", {
  set.seed(5)
  n <- veltrask:::rows_for_deep_trees
  x <- data.frame(a = runif(n), b = runif(n))
  y <- x$a + rnorm(n)
  depth <- function(object) object$settings$max_depth
  quick <- list(n_rounds = 1, early_stopping = FALSE)
  cases <- list(
    list(rows = n - 1, args = list(), want = 4L),
    list(rows = n, args = list(), want = 6L),
    list(rows = n, args = list(max_depth = 3), want = 3L),
    # Rows of zero weight still count as rows given, as in the cross-validation.
    list(rows = n, args = list(weights = rep(c(0, 1), length.out = n)), want = 6L)
  )
  for (case in cases) {
    rows <- seq_len(case$rows)
    fit <- do.call(veltrask, c(list(x[rows, ], y[rows]), quick, case$args))
    expect_identical(depth(fit), case$want, info = deparse(case$args))
  }
  cv <- veltrask_cv(x, y, folds = 2, n_rounds = 1, bandwidth = FALSE)
  expect_identical(depth(cv), 6L)
  # A fit on fewer rows given this cross-validation keeps its depth.
  expect_warning(small <- veltrask(x[1:500, ], y[1:500], cv = cv), "was run on 30000 rows")
  expect_identical(depth(small), 6L)
})

test_that("every setting is checked against the bounds in the table", {
  table <- veltrask_settings()
  m <- matrix(runif(40), 20, 2)
  y <- runif(20)
  for (i in seq_len(nrow(table))) {
    name <- table$name[i]
    # Just outside the range on each finite side.
    bad <- c(if (name %in% c("learning_rate", "sample_fraction")) table$min[i] else table$min[i] - 1,
             if (table$max[i] < .Machine$integer.max) table$max[i] + 1)
    for (value in bad) {
      args <- c(list(m, y), stats::setNames(list(value), name))
      expect_error(do.call(veltrask, args), sprintf("`%s` must be", name), fixed = TRUE,
                   label = sprintf("%s = %s", name, format(value)))
      expect_error(do.call(veltrask_cv, args), sprintf("`%s` must be", name), fixed = TRUE,
                   label = sprintf("veltrask_cv(%s = %s)", name, format(value)))
    }
  }
})
