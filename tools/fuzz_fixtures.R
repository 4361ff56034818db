# Objects and helpers that the fuzz calls refer to by name. Sourced by the
# fuzz worker into the environment the calls are evaluated in; everything is
# made the same way in every worker, so a call gives the same outcome whether
# it runs in a batch or alone.

suppressPackageStartupMessages(library(veltrask))

nat <- function(name, ...) .Call(name, ..., PACKAGE = "veltrask")

# A fresh copy of `x` as it comes back from saveRDS / readRDS: native
# handles inside come back with a null address.
restored <- function(x) unserialize(serialize(x, NULL))

# A handle whose finalizer has run while R code still holds it: an R
# finalizer registered after the native one catches the handle as the
# garbage collector finalizes it.
finalized <- function(make) {
  box <- new.env()
  local({
    h <- make()
    reg.finalizer(h, function(x) assign("h", x, envir = box))
    NULL
  })
  gc(verbose = FALSE)
  gc(verbose = FALSE)
  box$h
}

dm <- function(x, categorical = rep(0L, NCOL(x)), n_levels = rep(0L, NCOL(x))) {
  nat("C_data_matrix", x, as.integer(categorical), as.integer(n_levels))
}

pp <- function(n_targets = 3, n_rounds = 4, patience = 2, max_depth = 2, min_node_size = 2,
               learning_rate = 0.1, sample_fraction = 0.8, max_bins = 16) {
  nat("C_pgb_params", n_targets, n_rounds, patience, max_depth, min_node_size, learning_rate,
      sample_fraction, max_bins)
}

# --- saved-model bytes: the layout, corruption, and a valid checksum -------

# 64-bit FNV-1a over the bytes, as four 16-bit limbs (R has no 64-bit
# integers); returned as 8 little-endian bytes.
fnv1a64 <- function(b) {
  h <- c(0x2325, 0x8422, 0x9ce4, 0xcbf2)
  for (byte in as.integer(b)) {
    h1 <- bitwXor(as.integer(h[1]), byte)
    r0 <- h1 * 0x1b3
    r1 <- h[2] * 0x1b3
    r2 <- h[3] * 0x1b3 + h1 * 0x100
    r3 <- h[4] * 0x1b3 + h[2] * 0x100
    carry <- r0 %/% 65536; r0 <- r0 %% 65536
    r1 <- r1 + carry; carry <- r1 %/% 65536; r1 <- r1 %% 65536
    r2 <- r2 + carry; carry <- r2 %/% 65536; r2 <- r2 %% 65536
    r3 <- (r3 + carry) %% 65536
    h <- c(r0, r1, r2, r3)
  }
  as.raw(as.vector(rbind(h %% 256, h %/% 256)))
}

# Replaces the closing checksum so that only the structural checks stand
# between corrupt content and the model.
resign <- function(b) {
  if (length(b) < 8) return(b)
  body <- b[seq_len(length(b) - 8)]
  c(body, fnv1a64(body))
}

read_u32 <- function(b, at) {
  v <- as.integer(b[at + 0:3])
  sum(v * 256^(0:3))
}

# Offsets (0-based) and widths of the fields of a saved model, parsed the
# way the reader walks them.
model_fields <- function(b) {
  fields <- data.frame(at = c(8, 12, 16, 20, 24, 28), width = 4,
                       name = c("version", "n_targets", "n_features", "learning_rate",
                                "n_trees", "n_base"))
  add <- function(at, width, name) {
    fields[nrow(fields) + 1, ] <<- list(at, width, name)
  }
  n_base <- read_u32(b, 29)
  n_trees <- read_u32(b, 25)
  at <- 32
  for (i in seq_len(n_base)) { add(at, 4, "base"); at <- at + 4 }
  for (t in seq_len(n_trees)) {
    add(at, 4, "n_nodes")
    n_nodes <- read_u32(b, at + 1)
    at <- at + 4
    for (j in seq_len(n_nodes)) {
      add(at, 4, "left"); add(at + 4, 4, "right"); add(at + 8, 4, "feature")
      add(at + 12, 4, "threshold"); add(at + 16, 1, "is_categorical")
      add(at + 17, 4, "n_categories"); add(at + 21, 4, "n_words")
      n_words <- read_u32(b, at + 22)
      at <- at + 25
      for (w in seq_len(n_words)) { add(at, 4, "word_lo"); add(at + 4, 4, "word_hi"); at <- at + 8 }
      add(at, 1, "na_left"); add(at + 1, 4, "leaf_weight"); add(at + 5, 4, "n_values")
      n_values <- read_u32(b, at + 6)
      at <- at + 9
      for (k in seq_len(n_values)) { add(at, 4, "value"); at <- at + 4 }
    }
  }
  fields
}

int_bytes <- function(value, width) {
  v <- value %% 2^(8 * width)
  as.raw(floor(v / 256^(0:(width - 1))) %% 256)
}

# Sets the field picked by `which` (a number in [0, 1), or a field name with
# the fraction picking among the fields of that name) to `value`.
set_field <- function(b, which, value, name = NULL) {
  fields <- model_fields(b)
  if (!is.null(name) && any(fields$name == name)) fields <- fields[fields$name == name, ]
  f <- fields[1 + floor(which * nrow(fields)), ]
  b[f$at + seq_len(f$width)] <- int_bytes(value, f$width)
  b
}

flip_byte <- function(b, which, mask = 0x5a) {
  i <- 1 + floor(which * length(b))
  b[i] <- as.raw(bitwXor(as.integer(b[i]), as.integer(mask)))
  b
}

truncate_bytes <- function(b, keep) b[seq_len(floor(keep * length(b)))]

# A copy of a fit whose native model is gone and whose saved bytes are `b`,
# as a tampered or damaged saved fit would come back.
with_bytes <- function(fit, b) {
  fit <- restored(fit)
  fit$bytes <- b
  fit
}

# A double matrix whose values R computes on demand (an ALTREP sequence with
# a dim attribute): 30000 x 100000 of them take no memory until read.
altrep_matrix <- function(n, p) {
  v <- as.double(seq_len(n * p))
  dim(v) <- c(as.integer(n), as.integer(p))
  v
}

# A copy of an R object with one element replaced (NULL removes it).
tamper <- function(obj, name, value) {
  obj[name] <- list(value)
  if (is.null(value)) obj[[name]] <- NULL
  obj
}

# --- the fixtures ------------------------------------------------------------

set.seed(20240607)
X <- cbind(a = rnorm(40), b = runif(40), c = sample(1:3, 40, TRUE))
X[2, 1] <- NA
Y <- X[, "b"] + rnorm(40)
XV <- X[1:10, ]
YV <- Y[1:10] + 0.1
DF <- data.frame(a = rnorm(40), f = factor(sample(c("u", "v", "w"), 40, TRUE)),
                 s = sample(c("p", "q"), 40, TRUE), l = sample(c(TRUE, FALSE), 40, TRUE),
                 y = rnorm(40), stringsAsFactors = FALSE)
FOLDS <- rep_len(1:3, 40)

h_data <- dm(X, c(0, 0, 1), c(0, 0, 3))
h_valid <- dm(XV, c(0, 0, 1), c(0, 0, 3))
h_empty <- nat("C_data_matrix", NULL, NULL, NULL)
h_params <- pp()
fit_native <- nat("C_pgb_fit", h_data, h_empty, Y, double(0), h_params)
h_model <- fit_native$model_ptr
bytes <- nat("C_model_serialize", h_model)
native_symbol <- getNativeSymbolInfo("C_pgb_fit", "veltrask")$address

set.seed(1)
fit <- veltrask(X, Y, n_quantiles = 3, n_rounds = 4, min_node_size = 2, max_depth = 2)
fit_df <- veltrask(y ~ ., data = DF, n_quantiles = 3, n_rounds = 4, min_node_size = 2)
fit_one <- veltrask(X, Y, n_quantiles = 1, n_rounds = 2, min_node_size = 2)
fit_empty <- veltrask(X, Y, n_quantiles = 3, n_rounds = 0)
cv <- veltrask_cv(X, Y, folds = 3, n_quantiles = 3, n_rounds = 3, min_node_size = 2)
fit_cv <- veltrask(X, Y, cv = cv, min_node_size = 2)
PRED <- predict(fit, X)
GRID <- fit$targets
# Calibrated fits, sealed again after calibrating so that the seal covers the
# calibration.
fit_cal <- veltrask:::seal_fit(veltrask_calibrate(fit_cv, X, Y))
fit_cal2 <- veltrask:::seal_fit(veltrask_calibrate(fit_cv, X[1:20, ], Y[1:20]))

# A fit made from an unnamed matrix: its columns go by position.
fit_unnamed <- veltrask(unname(X), Y, n_quantiles = 3, n_rounds = 4, min_node_size = 2)

# Ends the worker with a status the harness counts as a crash.
silent_wrong <- function(...) {
  cat("SILENT WRONG RESULT:", ..., "\n")
  quit(status = 7)
}

# A saved fit with one field replaced (its seal removed too, with
# `drop_seal`) either refuses to predict or predicts exactly what the
# untouched fit does; anything else is a silent wrong result.
tampered_must_fail <- function(obj, field, value, newdata, drop_seal = FALSE) {
  saved <- restored(obj)
  saved[field] <- list(value)
  if (is.null(value)) saved[[field]] <- NULL
  if (drop_seal) saved$seal <- NULL
  got <- tryCatch(predict(saved, newdata), error = function(e) NULL)
  if (!is.null(got) && !identical(got, predict(obj, newdata))) {
    silent_wrong("a saved fit with its field", field, "replaced predicted",
                 if (drop_seal) "(its seal removed)")
  }
  invisible(got)
}

# New data that a fit would misread (TRUE taken as 1, the model's own names
# taken by position) must be refused.
coerced_must_fail <- function(obj, newdata) {
  got <- tryCatch(predict(obj, newdata), error = function(e) NULL)
  if (!is.null(got)) silent_wrong("a prediction read columns it should have refused")
  invisible(NULL)
}

# Case weights: equal weights of any size fit exactly as none, and weights
# times a factor that keeps every product exact fit exactly as the weights
# themselves; a fit that succeeds otherwise is a silent wrong result.
weights_must_agree <- function(seed) {
  set.seed(seed)
  n <- sample(c(12, 40, 120), 1)
  df <- random_frame(n)
  y <- switch(sample(3, 1), rnorm(n), round(rnorm(n)), 1e8 + rnorm(n))
  settings <- list(n_quantiles = sample(c(2, 3, 9), 1), n_rounds = sample(c(0, 3, 8), 1),
                   min_node_size = sample(c(1, 2, 5), 1), max_depth = sample(c(1, 3), 1),
                   early_stopping = FALSE)
  fit_with <- function(w) {
    set.seed(seed)
    tryCatch(do.call(veltrask, c(list(df, y, weights = w), settings)), error = function(e) NULL)
  }
  same <- function(a, b) identical(a$bytes, b$bytes) && identical(a$loss, b$loss) &&
    identical(a$tail_index, b$tail_index)
  plain <- fit_with(NULL)
  if (is.null(plain)) return(invisible(NULL))
  scale <- sample(c(1, 3, 0.1, 7, 5e-324, 1.7e308, 2^-60, 1e-30), 1)
  equal <- fit_with(rep(scale, n))
  if (is.null(equal) || !same(equal, plain)) silent_wrong("equal weights of", scale, "moved the fit")
  w <- sample(0:6, n, TRUE)
  w[1] <- 1
  factor <- sample(c(3, 7, 11, 2^40, 2^-40), 1)
  a <- fit_with(w)
  b <- fit_with(factor * w)
  if (!is.null(a) && (is.null(b) || !same(a, b))) {
    silent_wrong("whole weights times", factor, "moved the fit")
  }
  invisible(NULL)
}

# Quantiles at levels down to the smallest subnormal are finite and fall with
# the level, and the distribution function gives the levels back.
tiny_levels_must_agree <- function(obj, newdata, p) {
  q <- predict(obj, newdata, quantiles = c(p, 1e-200), calibrated = FALSE)
  if (!all(is.finite(q)) || any(q[, 1] > q[, 2])) {
    silent_wrong("quantiles at level", p, "are not finite or not below those at 1e-200")
  }
  back <- predict(obj, newdata, type = "cdf", y = q[, 2], paired = TRUE, calibrated = FALSE)
  if (any(abs(back / 1e-200 - 1) > 1e-6)) silent_wrong("the CDF at a tiny quantile is not its level")
  invisible(q)
}

# --- random training problems ------------------------------------------------

# A random small problem with awkward columns (constant, all missing, ties,
# infinite or huge values, category codes out of range) and random settings
# within what the parameter routine accepts, run through fitting,
# prediction, the best-iteration search and densities. Errors are fine; the
# point is to reach the training code with inputs no fixed fixture has.
random_column <- function(n) {
  kind <- sample(c("normal", "constant", "some_na", "all_na", "ties", "extreme", "inf",
                   "categorical", "categorical_odd"), 1)
  switch(kind,
    normal = list(rnorm(n), 0L, 0L),
    constant = list(rep(runif(1), n), 0L, 0L),
    some_na = list(ifelse(runif(n) < 0.3, NA, rnorm(n)), 0L, 0L),
    all_na = list(rep(NA_real_, n), 0L, 0L),
    ties = list(sample(c(-1, 0, 1), n, TRUE), 0L, 0L),
    extreme = list(sample(c(-1e300, 1e300, 1e-300, 3.4e38, -3.5e38, 0, -0, 1e-45, -1e-45), n, TRUE),
                   0L, 0L),
    inf = list(sample(c(-Inf, Inf, NaN, 1, NA), n, TRUE), 0L, 0L),
    categorical = {
      k <- sample(c(1, 2, 3, 70, 200), 1)
      list(as.double(sample(k, n, TRUE)), 1L, as.integer(k))
    },
    categorical_odd = {
      k <- sample(c(1, 2, 5, 64, 65), 1)
      list(sample(c(seq_len(k), 0, -1, k + 1, 2.5, NA, NaN, 1e10, -Inf), n, TRUE), 1L,
           as.integer(sample(c(k, 0, 1, 1000), 1)))
    })
}

# Now and then a long one: columns of 4096 rows or more are binned through a
# different sort.
random_problem <- function(n = sample(c(1, 2, 3, 5, 10, 40, 100, 5000), 1,
                                      prob = c(1, 1, 1, 2, 2, 3, 3, 1)),
                           p = sample(c(1, 2, 5), 1)) {
  cols <- replicate(p, random_column(n), simplify = FALSE)
  x <- matrix(as.double(unlist(lapply(cols, `[[`, 1))), n, p)
  y <- switch(sample(5, 1), rnorm(n), rep(2, n), rnorm(n) * 1e30, sample(c(0, 1), n, TRUE),
              rnorm(n) * 1e-30)
  list(x = x, y = y, categorical = vapply(cols, `[[`, 1L, 2),
       n_levels = vapply(cols, `[[`, 1L, 3))
}

random_params <- function() {
  pp(n_targets = sample(c(1, 2, 3, 9, 50), 1), n_rounds = sample(c(0, 1, 3, 10), 1),
     patience = sample(c(-1, 0, 1, 5), 1), max_depth = sample(c(-1, 0, 1, 3, 10), 1),
     min_node_size = sample(c(-5, 0, 1, 2, 10), 1),
     learning_rate = sample(c(1e-6, 0.1, 1, 100, -0.5), 1),
     sample_fraction = sample(c(1e-3, 0.3, 0.8, 1), 1),
     max_bins = sample(c(-1, 0, 1, 2, 3, 16, 255, 1024), 1))
}

train_random <- function(seed) {
  set.seed(seed)
  prob <- random_problem()
  h <- dm(prob$x, prob$categorical, prob$n_levels)
  params <- random_params()
  valid <- if (runif(1) < 0.4) {
    v <- random_problem(n = sample(c(1, 4, 20), 1), p = ncol(prob$x))
    list(h = dm(v$x, prob$categorical, prob$n_levels), y = v$y)
  } else {
    list(h = nat("C_data_matrix", NULL, NULL, NULL), y = double(0))
  }
  steps <- 0
  try_step <- function(expr) {
    steps <<- steps + 1
    tryCatch(expr, error = function(e) NULL)
  }
  fit <- try_step(nat("C_pgb_fit", h, valid$h, prob$y, valid$y, params))
  if (!is.null(fit)) {
    pred <- try_step(nat("C_pgb_predict", fit$model_ptr, prob$x))
    odd <- prob$x
    odd[sample(length(odd), max(1, length(odd) %/% 3))] <- sample(c(NA, NaN, Inf, -Inf, 1e10, 0), 1)
    try_step(nat("C_pgb_predict", fit$model_ptr, odd))
    back <- try_step(nat("C_model_deserialize", nat("C_model_serialize", fit$model_ptr)))
    if (!is.null(back) && !is.null(pred) &&
        !identical(nat("C_pgb_predict", back, prob$x), pred)) {
      stop("a restored model predicts differently")
    }
    try_step(nat("C_model_trees", fit$model_ptr))
    if (!is.null(pred) && ncol(pred) > 0) {
      grid <- fit$targets
      try_step(nat("predict_cde_pgb_cpp", pred, grid, c(prob$y[1], 0, 1e10),
                   sample(c(1e-3, 1, 1e6), 1)))
    }
  }
  folds <- switch(sample(3, 1), rep_len(1:3, nrow(prob$x)), rep_len(1:2, nrow(prob$x)),
                  sample(c(1L, 2L, 0L, NA), nrow(prob$x), TRUE))
  lo <- sample(c(0, 1e-3, 0.1, 1, NaN), 1)
  try_step(nat("C_pgb_best_iter", h, prob$y, as.integer(folds), params, sample(1:4, 1), lo,
               lo + sample(c(0, 0.5, 10), 1)))
  invisible(steps)
}

# The same through the R interface: a random data frame (numeric, factor,
# character, logical and date columns, missing values, unseen levels at
# prediction) and random settings, through cross-validation, fitting,
# prediction, densities, saving and the inspection functions.
random_frame <- function(n) {
  p <- sample(1:4, 1)
  cols <- lapply(seq_len(p), function(j) {
    col <- switch(sample(6, 1), rnorm(n), factor(sample(letters[1:sample(1:5, 1)], n, TRUE)),
                  sample(c("p", "q", "r"), n, TRUE), sample(c(TRUE, FALSE), n, TRUE),
                  as.Date("2020-01-01") + sample(0:30, n, TRUE), rep(1, n))
    if (runif(1) < 0.3) col[sample(n, max(1, n %/% 4))] <- NA
    col
  })
  names(cols) <- paste0("v", seq_len(p))
  as.data.frame(cols, stringsAsFactors = FALSE)
}

api_random <- function(seed) {
  set.seed(seed)
  n <- sample(c(2, 5, 12, 40, 120), 1)
  df <- random_frame(n)
  y <- switch(sample(3, 1), rnorm(n), rep(1, n), round(rnorm(n)))
  settings <- list(n_quantiles = sample(c(1, 2, 3, 9), 1), n_rounds = sample(c(0, 1, 4), 1),
                   learning_rate = sample(c(0.05, 1, 50), 1), max_depth = sample(c(0, 1, 4), 1),
                   min_node_size = sample(c(1, 2, 10), 1), sample_fraction = sample(c(0.1, 0.8, 1), 1),
                   max_bins = sample(c(2, 16, 255), 1), patience = sample(c(0, 2), 1))
  quietly <- function(expr) tryCatch(expr, error = function(e) NULL)
  cv <- quietly(do.call(veltrask_cv, c(list(df, y, folds = sample(2:3, 1),
                                             score = sample(c("loss", "likelihood"), 1)), settings)))
  fit <- quietly(do.call(veltrask, c(list(df, y, cv = cv), settings)))
  if (is.null(fit)) fit <- quietly(do.call(veltrask, c(list(df, y), settings)))
  if (is.null(fit)) return(invisible(NULL))
  new <- random_frame(sample(c(1, 7), 1))
  names(new) <- names(df)[seq_len(min(ncol(new), ncol(df)))][seq_len(ncol(new))]
  for (d in list(df, df[sample(n), , drop = FALSE], new)) {
    quietly(predict(fit, d))
    quietly(predict(fit, d, type = "density", y = c(-1, 0, 2), bandwidth = 0.5))
  }
  back <- restored(fit)
  stopifnot(identical(quietly(predict(back, df)), quietly(predict(fit, df))))
  quietly(veltrask_trees(back))
  quietly(veltrask_importance(fit))
  quietly(summary(fit))
  invisible(NULL)
}
