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

# A small change to the first value of an atomic field.
nudge <- function(x) {
  if (is.factor(x)) {
    levels(x)[1] <- paste0(levels(x)[1], "_")
    return(x)
  }
  x[1] <- switch(typeof(x),
    double = if (!is.finite(x[1])) 0 else x[1] * (1 + 2^-30) + 2^-40,
    integer = if (is.na(x[1])) 0L else x[1] + 1L,
    character = paste0(x[1], "_"),
    logical = !isTRUE(x[1]),
    raw = xor(x[1], as.raw(1)),
    stop("no nudge for ", typeof(x)))
  x
}

# Paths (as vectors of names or positions) to every non-empty atomic value of
# a fit's fields, lists walked into.
atomic_paths <- function(x, path = character(0)) {
  if (is.atomic(x)) return(if (length(x) > 0) list(path) else list())
  if (!is.list(x)) return(list())
  out <- list()
  for (i in seq_along(x)) {
    name <- names(x)[i]
    out <- c(out, atomic_paths(x[[i]], c(path, if (!is.null(name) && nzchar(name)) name else i)))
  }
  out
}

set_path <- function(x, path, value) {
  if (length(path) == 1) {
    x[[path]] <- value
    return(x)
  }
  x[[path[1]]] <- set_path(x[[path[1]]], path[-1], value)
  x
}

get_path <- function(x, path) {
  for (p in path) x <- x[[p]]
  x
}

test_that("a restored fit whose fields changed after it was saved refuses to predict", {
  d <- toy_frame()
  set.seed(3)
  cv <- veltrask_cv(y ~ x + f, data = d, folds = 3, n_rounds = 10, min_node_size = 5)
  fit <- toy_fit(d, cv = cv)
  saved <- reloaded(fit)
  expect_identical(predict(saved, d[1:3, ], type = "density", y = 20),
                   predict(fit, d[1:3, ], type = "density", y = 20))

  # Every value of every field, however deep, but the call (shown, never used).
  fields <- setdiff(names(fit), c("call", "handle", "seal"))
  paths <- unlist(lapply(fields, function(f) atomic_paths(fit[[f]], f)), recursive = FALSE)
  expect_gt(length(paths), 40)
  for (path in paths) {
    bad <- set_path(reloaded(fit), path, nudge(get_path(fit, path)))
    expect_error(predict(bad, d[1:3, ]), "cannot restore the model of `object`", fixed = TRUE,
                 info = paste(path, collapse = "$"))
  }

  # Fields taken from another fit are named.
  d2 <- transform(d, x = 10 * x, f = factor(f, labels = c("a", "b", "z")), y = 100 + 3 * y)
  set.seed(4)
  other <- veltrask(y ~ f + x, data = d2, n_rounds = 30, min_node_size = 5)
  for (field in c("y_transform", "encoding", "terms", "loss")) {
    bad <- reloaded(fit)
    bad[[field]] <- other[[field]]
    expect_error(predict(bad, d[1:3, ]), sprintf("field `%s` differs from the saved fit", field),
                 fixed = TRUE)
  }
  bad <- reloaded(fit)
  bad$bandwidth <- NULL
  expect_error(predict(bad, d[1:3, ]), "field `bandwidth` is missing", fixed = TRUE)
  bad <- reloaded(fit)
  bad$extra <- 1
  expect_error(predict(bad, d[1:3, ]), "field `extra` did not exist when it was saved", fixed = TRUE)
  bad <- reloaded(fit)
  bad$seal <- 1:3
  expect_error(predict(bad, d[1:3, ]), "its seal is damaged", fixed = TRUE)

  # The call is not sealed: a caller may rewrite it.
  renamed <- reloaded(fit)
  renamed$call <- quote(veltrask(y ~ ., data = d))
  expect_identical(predict(renamed, d[1:3, ]), predict(fit, d[1:3, ]))
})

test_that("a fit whose seal was removed, or that holds another fit's live model, is refused", {
  d <- toy_frame()
  fit <- toy_fit(d)
  other <- toy_fit(d, n_quantiles = 3)
  # Without its seal an edit would go unchecked; the fields only sealed fits
  # have give the removal away, restored or live.
  unsealed <- reloaded(fit)
  unsealed$seal <- NULL
  unsealed$y_transform$scale <- 2 * unsealed$y_transform$scale
  expect_error(predict(unsealed, d[1:3, ]),
               "it has no seal, yet it holds fields `tail_beyond`, `support`, `weighted`, `calibrate_note`, which only sealed fits have",
               fixed = TRUE)
  live <- fit
  live$seal <- NULL
  expect_error(predict(live, d[1:3, ]), "its seal was removed", fixed = TRUE)
  # A restored fit takes no live model but its own.
  borrowed <- reloaded(fit)
  borrowed$handle <- other$handle
  expect_error(predict(borrowed, d[1:3, ]), "its model handle is another fit's", fixed = TRUE)
  borrowed$bytes <- other$bytes
  expect_error(predict(borrowed, d[1:3, ]), "its model handle is another fit's", fixed = TRUE)
  own <- reloaded(fit)
  own$handle <- fit$handle
  expect_identical(predict(own, d[1:3, ]), predict(fit, d[1:3, ]))
  # A calibration keeps the model and its handle.
  calibrated <- veltrask_calibrate(fit, d)
  expect_identical(calibrated$handle, fit$handle)
  expect_identical(predict(calibrated, d[1:3, ], calibrated = FALSE), predict(fit, d[1:3, ]))
})

test_that("a calibration swapped or damaged after saving is refused", {
  d <- toy_frame(200)
  fit <- toy_fit(d[1:120, ])
  a <- veltrask_calibrate(fit, d[121:160, ])
  b <- veltrask_calibrate(fit, d[161:200, ])
  # Calibrating seals the fit again, so the seal covers the calibration.
  damaged <- reloaded(a)
  damaged$calibration$shift[2] <- damaged$calibration$shift[2] + 0.01
  expect_error(predict(damaged, d[1:3, ]),
               "cannot restore the model of `object`: field `calibration` differs")
  expect_identical(predict(reloaded(a), d[1:3, ]), predict(a, d[1:3, ]))
  sealed <- a
  swapped <- reloaded(sealed)
  swapped$calibration <- b$calibration
  expect_error(predict(swapped, d[1:3, ]), "field `calibration` differs from the saved fit",
               fixed = TRUE)
  dropped <- reloaded(sealed)
  dropped$calibration <- NULL
  expect_error(predict(dropped, d[1:3, ]), "field `calibration` is missing", fixed = TRUE)
})

test_that("a well-formed saved model holding a NaN or an infinity is refused", {
  d <- toy_frame()
  good <- reloaded(toy_fit(d))
  # Re-signs the bytes with the closing checksum (64-bit FNV-1a, little-endian),
  # so that only the check of the values stands in the way.
  resign <- function(b) {
    body <- b[seq_len(length(b) - 8)]
    hex <- native("C_bytes_digest", body)
    digits <- substring(hex, seq(1, 15, 2), seq(2, 16, 2))
    c(body, as.raw(strtoi(rev(digits), 16L)))
  }
  expect_identical(resign(good$bytes), good$bytes)
  # The first starting value sits after the 32-byte header.
  for (value in c(NaN, Inf, -Inf)) {
    bad <- good
    bad$bytes[33:36] <- writeBin(value, raw(), size = 4, endian = "little")
    bad$bytes <- resign(bad$bytes)
    expect_error(predict(bad, d), "starting value 1 is not a finite number", fixed = TRUE)
  }
})
