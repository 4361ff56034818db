# A fit as readRDS gives it back in a new session: the native handle is null.
reloaded <- function(fit) unserialize(serialize(fit, NULL))

test_that("a saved fit predicts identical numbers in a fresh R process", {
  skip_if_not_installed("callr")
  d <- toy_frame()
  fit <- toy_fit(d)
  path <- tempfile(fileext = ".rds")
  on.exit(unlink(path))
  saveRDS(fit, path)
  expected <- predict(fit, d)
  got <- callr::r(function(path, d) {
    fit <- readRDS(path)
    list(quantiles = predict(fit, d), trees = veltrask::veltrask_trees(fit))
  }, args = list(path = path, d = d))
  expect_identical(got$quantiles, expected)
  expect_identical(got$trees, veltrask_trees(fit))
})

test_that("a restored fit rebuilds its model once and keeps using it", {
  d <- toy_frame()
  fit <- reloaded(toy_fit(d))
  expect_identical(predict(fit, d), predict(toy_fit(d), d))
  ptr <- fit$handle$ptr
  predict(fit, d[1:2, ])
  expect_identical(fit$handle$ptr, ptr)
})

test_that("corrupt or foreign saved bytes are rejected with a clear error", {
  d <- toy_frame()
  good <- reloaded(toy_fit(d))
  other <- reloaded(toy_fit(d, n_quantiles = 3))
  flip <- function(bytes, i) {
    bytes[i] <- as.raw(bitwXor(as.integer(bytes[i]), 16L))
    bytes
  }
  n <- length(good$bytes)
  cases <- list(
    list(flip(good$bytes, n %/% 2), "corrupt or truncated: the checksum does not match"),
    list(flip(good$bytes, n), "checksum does not match"),
    list(good$bytes[seq_len(n - 1)], "corrupt or truncated"),
    list(good$bytes[1:20], "corrupt or truncated"),
    list(raw(0), "not a saved veltrask model"),
    list(serialize(1:10, NULL), "not a saved veltrask model"),
    list(other$bytes, "does not match the fit that carries it")
  )
  for (case in cases) {
    bad <- good
    bad$handle <- new.env()
    bad$bytes <- case[[1]]
    expect_error(predict(bad, d), case[[2]], fixed = TRUE)
    expect_error(predict(bad, d), "cannot restore the model of `object`", fixed = TRUE)
  }
  bad <- good
  bad$bytes <- "not raw"
  expect_error(predict(bad, d), "`object` is an incomplete veltrask fit", fixed = TRUE)
})
