# Every number the native layer produces on a few fixed-seed problems: losses,
# targets, predictions, chosen tree counts and bandwidths, densities. The
# golden test compares them bit for bit with a stored copy, so that speed work
# on the core cannot change a single result unnoticed. Regenerate the copy
# with tools/make_golden.R only when a change of results is intended.

golden_data <- function(n, seed) {
  set.seed(seed)
  x1 <- runif(n)
  x2 <- rnorm(n)
  x3 <- round(runif(n, 0, 6))                  # many ties
  c4 <- sample.int(5L, n, replace = TRUE)      # few levels
  c5 <- sample.int(70L, n, replace = TRUE)     # more levels than one bit word
  x6 <- rexp(n)
  y <- 3 * sin(4 * x1) + (c4 %% 2) * 2 + (c5 %% 7) / 3 + x3 / 2 +
    (0.5 + x1 + (c4 == 3)) * (rexp(n) - 1)
  x2[runif(n) < 0.15] <- NA                    # missing at random
  x6[x1 > 0.8] <- NA                           # missing where y moves
  c4[runif(n) < 0.05] <- NA                    # missing category
  x <- cbind(x1, x2, x3, c4 = as.double(c4), c5 = as.double(c5), x6)
  list(x = x, y = y, categorical = c(0L, 0L, 0L, 1L, 1L, 0L),
       n_levels = c(0L, 0L, 0L, 5L, 70L, 0L))
}

golden_outputs <- function() {
  call <- function(name, ...) .Call(name, ..., PACKAGE = "veltrask")
  d <- golden_data(400, 11)
  v <- golden_data(150, 12)
  new <- golden_data(60, 13)$x
  # Values the training data never showed: out-of-range codes, NaN, infinities.
  new[1:6, "c4"] <- c(0, 6, -1, NaN, Inf, 2.5)
  new[7:9, "x1"] <- c(-Inf, Inf, NaN)
  dh <- call("C_data_matrix", d$x, d$categorical, d$n_levels)
  vh <- call("C_data_matrix", v$x, v$categorical, v$n_levels)
  none <- call("C_data_matrix", NULL, integer(), integer())
  out <- list()

  fit_case <- function(name, params, valid, seed) {
    set.seed(seed)
    f <- if (valid) call("C_pgb_fit", dh, vh, d$y, v$y, params)
         else call("C_pgb_fit", dh, none, d$y, numeric(), params)
    out[[paste0(name, "_loss")]] <<- f$loss
    out[[paste0(name, "_targets")]] <<- f$targets
    out[[paste0(name, "_pred_new")]] <<- call("C_pgb_predict", f$model_ptr, new)
    out[[paste0(name, "_pred_train")]] <<- call("C_pgb_predict", f$model_ptr, d$x)
    out[[paste0(name, "_rng_after")]] <<- runif(2)
    f
  }
  # Subsampled, leaf budget below the sample (random leaf draws), deep trees.
  p1 <- call("C_pgb_params", 5, 40, 40, 4, 5, 0.2, 0.7, 16)
  fit_case("plain", p1, FALSE, 1)
  # Validation data with early stopping; every row, every leaf row used.
  p2 <- call("C_pgb_params", 4, 60, 5, 3, 3, 0.3, 1, 0)
  fit_case("valid", p2, TRUE, 2)
  # One level, single-node trees (depth 0), many bins.
  p3 <- call("C_pgb_params", 1, 10, 10, 0, 1, 0.5, 0.5, 255)
  fit_case("stump", p3, FALSE, 3)

  folds <- rep_len(1:4, nrow(d$x))
  folds[c(5, 17)] <- 0L   # rows that only ever train
  p4 <- call("C_pgb_params", 5, 25, 4, 3, 5, 0.2, 0.8, 32)
  for (mode in 1:3) {
    set.seed(40 + mode)
    out[[paste0("best_iter_mode", mode)]] <- call("C_pgb_best_iter", dh, d$y, folds, p4,
                                                  mode, 0.05, 2)
    out[[paste0("best_iter_mode", mode, "_rng_after")]] <- runif(2)
  }

  q <- out$plain_pred_new
  grid <- out$plain_targets
  h <- out$best_iter_mode3$h
  ys <- c(-5, -1, 0, 0.5, 1, 2, 3.5, 6, 10)
  out$density <- call("predict_cde_pgb_cpp", q, grid, ys, h)
  # Unsorted rows take the flat branch.
  out$density_crossing <- call("predict_cde_pgb_cpp", q[, ncol(q):1], grid, ys, 0.3)
  out
}
