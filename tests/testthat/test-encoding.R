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
