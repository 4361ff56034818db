test_that("categorical columns are coded by level name, not by position", {
  d <- toy_frame()
  fit <- toy_fit(d)
  expect_equal(fit$encoding$columns$f$levels, c("a", "b", "c"))
  new <- d[1:30, ]
  base <- predict(fit, new)

  reordered <- new
  reordered$f <- factor(as.character(new$f), levels = c("c", "a", "b", "unused"))
  expect_identical(predict(fit, reordered), base)

  as_text <- new
  as_text$f <- as.character(new$f)
  expect_identical(predict(fit, as_text), base)

  # The factor matters, so a wrong coding would show.
  swapped <- new
  swapped$f <- factor(ifelse(new$f == "a", "c", "a"))
  expect_false(identical(predict(fit, swapped), base))
})

test_that("an unseen level becomes missing with a warning, and NaN counts as NA", {
  d <- toy_frame()
  fit <- toy_fit(d)
  new <- d[1:4, ]
  new$f <- c("a", "zz", "b", "zz")
  as_na <- new
  as_na$f[c(2, 4)] <- NA
  expect_warning(unseen <- predict(fit, new), "column `f` of `newdata` has level not seen when fitting \\(\"zz\"\\)")
  expect_identical(unseen, predict(fit, as_na))

  num <- d[1:3, ]
  num$x[2] <- NaN
  num_na <- num
  num_na$x[2] <- NA
  expect_identical(predict(fit, num), predict(fit, num_na))
})

test_that("character and logical training columns become categorical", {
  set.seed(3)
  n <- 80
  d <- data.frame(s = sample(c("lo", "hi"), n, replace = TRUE), b = runif(n) > 0.5,
                  stringsAsFactors = FALSE)
  d$y <- ifelse(d$s == "hi", 10, 0) + ifelse(d$b, 5, 0) + rnorm(n)
  set.seed(1)
  fit <- veltrask(d[c("s", "b")], d$y, n_rounds = 20, min_node_size = 5)
  cols <- fit$encoding$columns
  expect_equal(cols$s$levels, c("hi", "lo"))
  expect_equal(cols$b$levels, c("FALSE", "TRUE"))
  as_factor <- data.frame(s = factor(d$s[1:10], levels = c("lo", "hi")), b = d$b[1:10])
  expect_identical(unname(predict(fit, as_factor)), unname(predict(fit, d[1:10, c("s", "b")])))
  trees <- veltrask_trees(fit)
  cat_splits <- trees[!trees$leaf & trees$feature == "s", ]
  expect_gt(nrow(cat_splits), 0)
  expect_true(all(unlist(cat_splits$categories) %in% c("hi", "lo")))
})

test_that("a factor is coded through its levels exactly as its values are coded by name", {
  d <- toy_frame()
  fit <- toy_fit(d)
  enc <- fit$encoding
  codes <- function(f) {
    warned <- character(0)
    x <- withCallingHandlers(veltrask:::encode_features(data.frame(x = 0.5, f = f), enc)$x,
                             warning = function(w) {
                               warned <<- c(warned, conditionMessage(w))
                               invokeRestart("muffleWarning")
                             })
    list(x = x, warned = warned)
  }
  # Reordered and unused levels, unseen levels (reported in the order they
  # first appear), missing values and an NA level.
  text <- c("c", "zz", NA, "a", "qq", "zz", "b")
  cases <- list(
    plain = factor(text),
    reordered = factor(text, levels = c("qq", "c", "unused", "b", "zz", "a")),
    na_level = addNA(factor(text))
  )
  by_name <- codes(text)
  expect_match(by_name$warned, "levels not seen when fitting \\(\"zz\", \"qq\"\\)")
  for (name in names(cases)) {
    expect_identical(codes(cases[[name]]), by_name, info = name)
  }

  # A fit whose levels include NA codes a factor's missing values as that
  # level, as by name.
  d$g <- addNA(factor(ifelse(d$x > 0.7, NA, as.character(d$f))))
  set.seed(2)
  fit_na <- veltrask(y ~ x + g, data = d, n_rounds = 10, min_node_size = 5)
  new <- d[c(1:20, which(is.na(d$g))[1:3]), ]
  as_text <- new
  as_text$g <- as.character(new$g)
  expect_identical(predict(fit_na, new), predict(fit_na, as_text))
})

test_that("numeric matrices of any storage, order or naming encode to the same doubles", {
  set.seed(4)
  x <- matrix(c(NaN, NA, Inf, rnorm(57)), 20, 3, dimnames = list(NULL, c("a", "b", "c")))
  enc <- veltrask:::make_encoding(x)
  ref <- veltrask:::encode_features(x, enc)$x
  # The offset is taken off in double and NaN becomes NA (not NaN).
  offsets <- vapply(enc$columns, `[[`, 0, "offset")
  expected <- unname(sweep(x, 2, offsets))
  expected[is.nan(expected)] <- NA
  expect_identical(ref, expected)
  expect_identical(which(is.na(ref)), which(is.na(x)))
  expect_false(any(is.nan(ref) & !is.na(ref)))
  expect_identical(veltrask:::encode_features(x[, c("c", "a", "b")], enc)$x, ref)
  expect_identical(veltrask:::encode_features(as.data.frame(x), enc)$x, ref)

  xi <- matrix(sample(c(1:9, NA), 60, replace = TRUE), 20, 3, dimnames = list(NULL, c("a", "b", "c")))
  expect_identical(veltrask:::encode_features(xi, enc)$x,
                   veltrask:::encode_features(xi + 0, enc)$x)
  unnamed <- unname(x)
  enc_u <- veltrask:::make_encoding(unnamed)
  expect_identical(veltrask:::encode_features(unnamed, enc_u)$x, ref)
  expect_identical(veltrask:::encode_features(as.data.frame(unnamed), enc_u)$x, ref)
})

test_that("prediction refuses columns it would otherwise misread silently", {
  set.seed(2)
  x <- matrix(rnorm(120), 60, 2)
  fit <- veltrask(x, x[, 1] + rnorm(60), n_rounds = 3, min_node_size = 5, early_stopping = FALSE)
  # TRUE is not the number 1; an all-missing logical column is just missing.
  expect_error(predict(fit, matrix(TRUE, 2, 2)),
               "column `x1` of `newdata` must be numeric, as when fitting, not logical")
  expect_identical(predict(fit, matrix(NA, 2, 2)), predict(fit, matrix(NA_real_, 2, 2)))
  # Unnamed columns go by position; the model's own names elsewhere would be
  # read as the feature of their position.
  swapped <- data.frame(x2 = x[1:3, 2], x1 = x[1:3, 1])
  expect_error(predict(fit, swapped),
               "column 1 of `newdata` is named `x2`, the name of the model's feature 2")
  expect_error(predict(fit, as.matrix(swapped)), "takes columns by position")
  ordered <- predict(fit, data.frame(x1 = x[1:3, 1], x2 = x[1:3, 2]))
  expect_identical(unname(ordered), unname(predict(fit, x[1:3, ])))
  expect_identical(predict(fit, `colnames<-`(x[1:3, ], c("a", "b"))), predict(fit, x[1:3, ]))

  # Durations convert between units R knows; without units they are refused.
  d <- data.frame(t = as.difftime(seq(1, 60), units = "hours"))
  timed <- veltrask(d, seq(1, 60) + rnorm(60), n_rounds = 3, min_node_size = 5,
                    early_stopping = FALSE)
  in_minutes <- d
  units(in_minutes$t) <- "mins"
  expect_identical(predict(timed, in_minutes), predict(timed, d))
  for (units in list(NULL, "fortnights")) {
    bad <- d
    attr(bad$t, "units") <- units
    expect_error(predict(timed, bad), "column `t` of `newdata` is a difftime without valid units")
    expect_error(veltrask(bad, seq(1, 60), n_rounds = 1),
                 "column `t` of `x` is a difftime without valid units")
  }
})

test_that("a prediction reads the features in place with the numbers of the encoded matrix", {
  set.seed(8)
  n <- 700
  d <- data.frame(num = c(NaN, NA, rnorm(n - 2)), int = sample(c(1:5, NA), n, TRUE),
                  day = as.Date("2020-01-01") + sample(0:400, n, TRUE),
                  f = factor(sample(c("a", "b", "c", NA), n, TRUE)),
                  txt = sample(c("u", "v", "w"), n, TRUE), flag = sample(c(TRUE, FALSE, NA), n, TRUE),
                  ord = factor(sample(c("lo", "mid", "hi"), n, TRUE), levels = c("lo", "mid", "hi"),
                               ordered = TRUE),
                  stringsAsFactors = FALSE)
  d$y <- ifelse(is.na(d$int), 0, d$int) + as.numeric(d$day) / 100 + (d$f %in% "b") * 2 + rnorm(n)
  fit <- veltrask(y ~ ., data = d, n_rounds = 15, min_node_size = 5)
  new <- d[sample(n), c("ord", "flag", "txt", "f", "day", "int", "num")]
  new$txt[3] <- "unseen"
  new$f <- factor(as.character(new$f), levels = c("c", "b", "a", "z"))
  new$f[4] <- "z"
  on_matrix <- function(object, rows) {
    x <- veltrask:::model_features(object, new[rows, , drop = FALSE])
    unname(veltrask:::predicted_quantiles(object, x))
  }
  got <- suppressWarnings(predict(fit, new))
  expect_identical(unname(got), suppressWarnings(on_matrix(fit, seq_len(n))))
  # A range of the table read in place is that range of the whole.
  table <- suppressWarnings(veltrask:::model_table(fit, new))
  part <- veltrask:::predicted_quantiles(fit, table, rows = 301:650)
  expect_identical(part, unname(got[301:650, ]))
  expect_error(veltrask:::predicted_quantiles(fit, table, rows = 650:720),
               "`rows` must pick whole rows 1 .. 700 of the table")

  # A numeric matrix is read in place through its columns' positions.
  x <- matrix(rnorm(3 * n), n, 3, dimnames = list(NULL, c("a", "b", "c")))
  x[5, 2] <- NaN
  fit_m <- veltrask(x, x[, 1] - x[, 3] + rnorm(n), n_rounds = 10, min_node_size = 5)
  shuffled <- x[, c("c", "a", "b")]
  expect_identical(unname(predict(fit_m, shuffled)),
                   unname(veltrask:::predicted_quantiles(fit_m, veltrask:::model_features(fit_m, x))))
})

test_that("a numeric column's offset comes from its finite values only", {
  reference <- function(v) { v <- v[is.finite(v)]; if (length(v) > 0) range(v) else numeric(0) }
  cases <- list(c(3, NA, -2, NaN, 7), c(Inf, 1, -5, NA), c(-Inf, Inf, NA), c(NA_real_, NaN),
                numeric(0), c(NA, 4), c(0, -0, 2), c(-Inf, 2.5), 1e300 * c(-1, 1))
  for (v in cases) {
    expect_identical(veltrask:::finite_range(v), reference(v), info = deparse(v))
  }
  expect_identical(veltrask:::numeric_column(c(NA, Inf, 4, 10))$offset, 7)
})
