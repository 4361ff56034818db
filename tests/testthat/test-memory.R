# Large requests are sized before anything is allocated, and predictions too
# large for one pass are made in chunks of rows with the same numbers.

test_that("requests beyond the free memory are refused with the estimate and a remedy", {
  d <- toy_frame()
  fit <- toy_fit(d)
  x <- data.matrix(d[c("x")])
  many <- d[rep(seq_len(nrow(d)), length.out = 1e4), ]
  cases <- list(
    list(quote(veltrask(x, d$y, n_rounds = .Machine$integer.max, early_stopping = FALSE)),
         "this fit \\(120 rows, 9 levels, at most 2,147,483,647 rounds\\) would need about [0-9.]+ [GT]B of memory, but [0-9.]+ [KMGT]?B is free; use fewer rows, fewer levels \\(`n_quantiles`\\) or fewer rounds \\(`n_rounds`\\)"),
    list(quote(veltrask_cv(x, d$y, n_rounds = .Machine$integer.max)),
         "^this cross-validation \\(120 rows, 9 levels, .* fewer rounds \\(`n_rounds`\\)$"),
    list(quote(predict(fit, many, type = "density", y = seq(0, 40, length.out = 1e6), bandwidth = 1)),
         "^this prediction \\(10,000 rows, 1,000,000 values each\\) would need about [0-9.]+ [GT]B of memory, but .* is free; predict fewer rows at a time, or fewer values per row"),
    list(quote(predict(fit, d, type = "sample", n_draws = 1e12, bandwidth = 1)),
         "^this prediction \\(120 rows, 1,000,000,000,000 values each\\)")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
  }
  expect_match(veltrask:::format_bytes(3 * 2^30), "^3 GB$")
  expect_true(veltrask:::available_memory() > 0)
})

test_that("a prediction made in chunks of rows equals one made in one pass", {
  # Chunks of 1024 rows, the least there is, instead of some hundred thousand.
  old <- veltrask:::chunk_bytes
  utils::assignInNamespace("chunk_bytes", 1, "veltrask")
  on.exit(utils::assignInNamespace("chunk_bytes", old, "veltrask"))
  expect_identical(veltrask:::prediction_chunk(9, 9), 1024)
  d <- toy_frame(300)
  set.seed(3)
  cv <- veltrask_cv(y ~ x + f, data = d, folds = 3, n_rounds = 10, min_node_size = 5)
  fit <- toy_fit(d, cv = cv)
  new <- d[rep(1:300, length.out = 2 * 1024 + 17), ]
  # Parts below the chunk size are predicted in one pass each.
  parts <- split(seq_len(nrow(new)), ceiling(seq_len(nrow(new)) / 700))
  in_parts <- function(args, y_of = NULL) {
    pieces <- lapply(parts, function(rows) {
      if (!is.null(y_of)) args$y <- y_of[rows]
      do.call(predict, c(list(fit, new[rows, ]), args))
    })
    if (is.matrix(pieces[[1]])) do.call(rbind, pieces) else unlist(unname(pieces))
  }
  cases <- list(
    list(),
    list(monotone = FALSE),
    list(quantiles = c(0.001, 0.25, 0.999)),
    list(type = "interval", level = 0.5),
    list(type = "density", y = c(5, 20, 40)),
    list(type = "cdf", y = c(10, 30)),
    # Laplace-smoothed quantiles are roots found row by row.
    list(bandwidth = 0.5),
    list(type = "interval", level = 0.99, bandwidth = 2)
  )
  for (case in cases) {
    whole <- do.call(predict, c(list(fit, new), case))
    expect_identical(whole, in_parts(case), info = deparse(case))
  }
  paired <- predict(fit, new, type = "density", y = new$y, paired = TRUE)
  expect_identical(paired, in_parts(list(type = "density", paired = TRUE), new$y))
  expect_identical(names(paired), rownames(new))
  # A warning that every chunk raises is given once.
  # (a calibration made by an earlier version on too few rows warns)
  cal <- fit
  cal$calibration <- suppressWarnings(make_level_calibration(runif(5), model_levels(fit)))
  cal <- seal_fit(cal)
  said <- character(0)
  withCallingHandlers(predict(cal, new, quantiles = 0.1), warning = function(w) {
    said <<- c(said, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  expect_length(said, 1)
  expect_match(said, "calibration rows are too few")
})
