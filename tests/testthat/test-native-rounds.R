# The reporting routines are the plain ones with an observer: the same
# models, choices and random stream, whatever they print.

test_that("a fit with a progress line is the fit without one, bit for bit", {
  call <- function(name, ...) .Call(name, ..., PACKAGE = "veltrask")
  d <- golden_data(300, 21)
  v <- golden_data(100, 22)
  dh <- call("C_data_matrix", d$x, d$categorical, d$n_levels)
  vh <- call("C_data_matrix", v$x, v$categorical, v$n_levels)
  params <- call("C_pgb_params", 5, 30, 4, 3, 5, 0.2, 0.8, 32)
  run <- function(progress) {
    set.seed(1)
    f <- if (is.null(progress)) call("C_pgb_fit", dh, vh, d$y, v$y, params)
         else call("C_pgb_fit_progress", dh, vh, d$y, v$y, params, progress)
    list(loss = f$loss, bytes = call("C_model_serialize", f$model_ptr), rng = runif(2))
  }
  plain <- run(NULL)
  shown <- capture.output(loud <- run(c(0, 2, 0)), type = "message")
  expect_identical(loud, plain)
  expect_identical(run(c(NA, 1, 0)), plain)
  # Validation rows and a patience of 4 can stop the fit early: the line
  # names the best round instead of the cap.
  expect_match(paste(shown, collapse = ""), "veltrask: round [0-9]+ \\(best [0-9]+\\), loss [-0-9.e]+, [0-9]+s elapsed")
  # Where the console cannot redraw (a log file), whole lines instead of
  # carriage returns; here one a round. From the sixth round each gives the
  # time to the stop the best round so far would bring.
  shown <- capture.output(lines <- run(c(0, 2, 0, 1e-9)), type = "message")
  expect_identical(lines, plain)
  expect_false(any(grepl("\r", shown, fixed = TRUE)))
  # The fit keeps its trees up to the best round and ran `patience` more.
  kept <- ncol(plain$loss)
  expect_length(shown, min(kept + 4, 30))
  totals <- colSums(plain$loss)
  for (i in seq_along(shown)) {
    best <- which.min(totals[seq_len(min(i, kept))])
    expect_match(shown[i], sprintf("^veltrask: round %d \\(best %d\\), loss [-0-9.e]+, [0-9]+s elapsed", i, best))
    tail <- if (i > 5 && i < best + 4) {
      sprintf(", (about [0-9]+s|under 1s) more unless a round beats %d$", best)
    } else {
      "elapsed$"
    }
    expect_match(shown[i], tail, info = shown[i])
  }
  # Without validation rows all 30 rounds run; the last line has nothing left to guess.
  none <- call("C_data_matrix", NULL, integer(0), integer(0))
  shown <- capture.output(call("C_pgb_fit_progress", dh, none, d$y, double(0), params, c(0, 1, 0)),
                          type = "message")
  expect_match(paste(shown, collapse = ""), "veltrask: round 30 of 30, loss [-0-9.e]+, [0-9]+s elapsed *$")
})

test_that("the search with round scores chooses as the plain search does", {
  call <- function(name, ...) .Call(name, ..., PACKAGE = "veltrask")
  d <- golden_data(300, 23)
  dh <- call("C_data_matrix", d$x, d$categorical, d$n_levels)
  folds <- rep_len(1:3, nrow(d$x))
  params <- call("C_pgb_params", 5, 20, 4, 3, 5, 0.2, 0.8, 32)
  for (mode in 1:3) {
    set.seed(mode)
    plain <- call("C_pgb_best_iter", dh, d$y, folds, params, mode, 0.05, 2)
    plain_rng <- runif(2)
    set.seed(mode)
    shown <- capture.output(
      rounds <- call("C_pgb_cv_rounds", dh, d$y, folds, params, mode, 0.05, 2, c(0, 1, 0)),
      type = "message")
    expect_identical(runif(2), plain_rng)
    expect_identical(rounds[c("ntrees", "h")], plain, label = paste("mode", mode))
    run <- rounds$scores[!is.na(rounds$scores)]
    expect_gte(length(run), plain$ntrees)
    if (mode != 2) expect_identical(which.min(run), plain$ntrees)
    expect_match(paste(shown, collapse = ""), "veltrask_cv: round 1 of at most 20, score")
  }
})

test_that("the search with out-of-fold predictions chooses as the plain search does", {
  call <- function(name, ...) .Call(name, ..., PACKAGE = "veltrask")
  d <- golden_data(300, 23)
  dh <- call("C_data_matrix", d$x, d$categorical, d$n_levels)
  folds <- rep_len(1:3, nrow(d$x))
  folds[c(4, 9)] <- 0L
  params <- call("C_pgb_params", 5, 20, 4, 3, 5, 0.2, 0.8, 32)
  levels <- call("C_pgb_fit", dh, call("C_data_matrix", NULL, integer(), integer()), d$y,
                 numeric(), call("C_pgb_params", 5, 0, 4, 3, 5, 0.2, 0.8, 32))$targets
  for (mode in c(1, 2, 3, 5)) {
    set.seed(mode)
    rounds <- call("C_pgb_cv_rounds", dh, d$y, folds, params, mode, 0.05, 2, c(NA, 1, 0))
    rng <- runif(2)
    set.seed(mode)
    with <- call("C_pgb_cv_out_of_fold", dh, d$y, folds, params, mode, 0.05, 2, c(NA, 1, 0))
    expect_identical(runif(2), rng)
    expect_identical(with[c("ntrees", "h", "scores")], rounds, label = paste("mode", mode))
    oof <- with$out_of_fold
    expect_identical(dim(oof), c(300L, 5L))
    # Rows of no fold have no out-of-fold prediction.
    expect_true(all(is.nan(oof[c(4, 9), ])))
    expect_true(all(is.finite(oof[-c(4, 9), ])))
    if (mode %in% c(1, 3)) {
      # The chosen round's score is the summed loss of these predictions.
      rows <- folds > 0
      loss <- sum(vapply(seq_along(levels), function(k) {
        r <- d$y[rows] - oof[rows, k]
        sum(r * (levels[k] - (r < 0)))
      }, 0))
      expect_equal(loss, rounds$scores[rounds$ntrees], tolerance = 1e-5)
    }
  }
})

test_that("a fit that keeps every round holds the stopped fit's trees first, and sums every round's loss by group", {
  call <- function(name, ...) .Call(name, ..., PACKAGE = "veltrask")
  d <- golden_data(300, 24)
  v <- golden_data(120, 25)
  dh <- call("C_data_matrix", d$x, d$categorical, d$n_levels)
  vh <- call("C_data_matrix", v$x, v$categorical, v$n_levels)
  params <- call("C_pgb_params", 5, 60, 4, 3, 5, 0.3, 0.8, 32)
  set.seed(1)
  plain <- call("C_pgb_fit", dh, vh, d$y, v$y, params)
  set.seed(1)
  kept <- call("C_pgb_fit", dh, vh, d$y, v$y, call("C_pgb_params_keep_rounds", params))
  best <- ncol(plain$loss)
  expect_identical(kept$loss, plain$loss)
  run <- call("C_model_info", kept$model_ptr)[3]
  expect_equal(run, min(best + 4, 60))
  expect_identical(call("C_model_serialize", call("C_model_head", kept$model_ptr, best)),
                   call("C_model_serialize", plain$model_ptr))
  # Every round's loss, by group and weighted, against the predictions of
  # the first trees.
  levels <- plain$targets
  groups <- rep_len(c(1L, 2L, 2L), nrow(v$x))
  w <- seq(0.5, 2, length.out = nrow(v$x))
  losses <- call("C_model_round_losses", kept$model_ptr, v$x, v$y, w, groups, 3L, levels)
  expect_identical(dim(losses), c(run, 3L))
  expect_true(all(losses[, 3] == 0))
  for (r in c(1, best, run)) {
    p <- call("C_pgb_predict", call("C_model_head", kept$model_ptr, r), v$x)
    u <- v$y - p
    row_loss <- rowSums(u * matrix(levels, nrow(u), ncol(u), byrow = TRUE) - pmin(u, 0))
    for (g in 1:2) {
      expect_equal(losses[r, g], sum((w * row_loss)[groups == g]), tolerance = 1e-12)
    }
  }
  # Blocks of rows on several threads add up as on one.
  big <- golden_data(5000, 26)
  ids <- rep_len(1:2, nrow(big$x))
  old <- options(veltrask.threads = 1)
  on.exit(options(old))
  one <- call("C_model_round_losses", kept$model_ptr, big$x, big$y, NULL, ids, 2L, levels)
  options(veltrask.threads = 3)
  expect_identical(call("C_model_round_losses", kept$model_ptr, big$x, big$y, NULL, ids, 2L, levels), one)
  expect_error(call("C_model_round_losses", kept$model_ptr, v$x, v$y, NULL, groups, 1L, levels),
               "`groups` must hold ids from 1 to `n_groups`")
})
