# Early stopping without validation data: on smaller data a cross-validation
# (R/cv.R) chooses the number of trees, which is then grown on every row; on
# larger data a random part of the training rows is held out and the trees
# are grown on the rest until the held-out loss stops falling (and, asked
# for on smaller data, the number of trees with the lowest held-out loss is
# grown again on every row). The rows that chose the trees calibrate the fit.
# The constants below were chosen on the benchmark's data sets and more
# (bench/defaults.R): growing again on all rows lowered the test loss by 1-5 %
# on sets of 400 to 10 000 rows, and by 0.5 % or less on 22 000 to 100 000
# rows for about twice the time.

# `early_stopping`: TRUE (the default: a cross-validation below
# `max_rows_for_refit` rows, held-out rows from there), "cv" (a
# cross-validation at any size), "holdout" (the default share held out),
# the share of training rows to hold out, in (0, 0.5], or FALSE (grow exactly
# `n_rounds` trees). The share held out and how the trees are chosen, one of
# "auto", "cv", "holdout" and "none". `folds = FALSE` for a fit that only
# holds rows out.
check_early_stopping <- function(x, folds = TRUE) {
  choices <- if (folds) c("cv", "holdout") else "holdout"
  if (is.character(x) && length(x) == 1 && x %in% choices) {
    return(list(share = default_holdout, how = x))
  }
  if (is.logical(x) && length(x) == 1 && !is.na(x)) {
    return(if (x) list(share = default_holdout, how = if (folds) "auto" else "holdout") else
      list(share = 0, how = "none"))
  }
  if (!is.numeric(x) || length(x) != 1 || is.na(x) || x <= 0 || x > 0.5) {
    stop_arg(sprintf("`early_stopping` must be TRUE, FALSE, %s or the share of training rows to hold out (greater than 0 and at most 0.5), not %s",
                     paste0("\"", choices, "\"", collapse = ", "), describe_value(x)))
  }
  list(share = as.double(x), how = "holdout")
}

default_holdout <- 0.1

# Below this many training rows the trees chosen on the held-out rows are
# grown again on every row; above it the gain (about 0.5 %) did not pay for
# nearly doubling the time. Below it too, a default fit chooses its trees
# and calibrates itself by a cross-validation of `default_folds` folds
# rather than on held-out rows: the held-out rows' coverage varied with the
# draw by 0.03 at 90 % on a table of 2 850 rows (285 held out), every row's
# out-of-fold prediction by 0.01 (bench/results/calibration-spread.md).
max_rows_for_refit <- 20000

default_folds <- 5L

# Fewer training rows than this are not split for early stopping: too few
# rows would be left to judge the loss (it still paid at 405 rows).
min_rows_for_holdout <- 400

# Rounds when the caller leaves n_rounds to us: a cap that stopping early
# reaches before (none of the benchmark sets came near it), or a fixed number
# when the fit does not stop early.
default_rounds <- function(holdout, n, has_valid) {
  if (has_valid || (holdout > 0 && n >= min_rows_for_holdout)) rounds_cap else fixed_rounds
}

rounds_cap <- 5000
fixed_rounds <- 100

# How the number of trees is decided: "valid" (the caller's validation data),
# "folds" (a cross-validation of `folds` folds run here, its trees then
# grown on all rows), "holdout" (rows held out here), "cv" (the
# cross-validation's choice) or "fixed" (n_rounds).
stopping_plan <- function(holdout, n, has_valid, has_cv, n_rounds_given, folds = 0L) {
  stops <- holdout > 0 && n >= min_rows_for_holdout
  method <- if (has_valid) "valid" else if (has_cv && !n_rounds_given) "cv" else if (
    stops && folds > 0) "folds" else if (stops) "holdout" else "fixed"
  list(method = method, holdout = if (method == "holdout") holdout else 0,
       folds = if (method == "folds") folds else 0L,
       refit = method == "folds" || n < max_rows_for_refit)
}

# The folds a fit that stops early by itself cross-validates with, by how it
# was asked to stop (check_early_stopping()) and its number of rows: none
# when it holds rows out.
stopping_folds <- function(how, n) {
  if (identical(how, "cv") || (identical(how, "auto") && n < max_rows_for_refit)) default_folds else 0L
}

# The rows held out of the training rows, drawn with R's generator (so
# set.seed repeats the split), in increasing order.
holdout_rows <- function(n, share) sort(sample.int(n, max(1L, round(share * n))))

# x[rows, , drop = FALSE] of an encoded matrix (no dimnames), copied natively.
take_rows <- function(x, rows) .Call(C_take_rows, x, as.integer(rows))

# What print() says about the number of trees.
describe_stopping <- function(stopping, n_trees, settings) {
  if (is.null(stopping)) return(NULL)
  if (!is.null(stopping$no_gain)) {
    return(sprintf("no tree lowered the %s loss below that of the starting quantiles alone (%s against %s)",
                   switch(stopping$method, valid = "validation", folds = "out-of-fold",
                          "held-out"),
                   format(stopping$no_gain[["best"]], digits = 4),
                   format(stopping$no_gain[["start"]], digits = 4)))
  }
  cap <- stopping$cap %||% settings$n_rounds
  patience <- settings$patience
  stop <- stopping$stop
  why <- if (length(stop) == 2 && stop[2] == 1) {
    sprintf("lowest loss of %d rounds, stopped as the last %d lowered it by less than %s %% (`tolerance`)",
            stop[1], patience, format(100 * settings$tolerance, digits = 3))
  } else if (n_trees + patience <= cap) {
    sprintf("lowest loss %d round%s before the stop", patience, if (patience == 1) "" else "s")
  } else {
    sprintf("lowest loss within the cap of %d rounds", cap)
  }
  searched <- if (identical(stopping$method, "folds")) {
    describe_search_stop(stopping$rounds_run, n_trees, patience, cap, settings$tolerance)
  }
  switch(stopping$method,
    holdout = sprintf("%s on %d held-out training rows (%g %%)%s", why, stopping$n_holdout,
                      100 * stopping$holdout,
                      if (isTRUE(stopping$refit)) ", then grown again on all rows" else ""),
    valid = sprintf("%s on the validation rows", why),
    cv = "the number chosen by cross-validation",
    folds = sprintf("lowest out-of-fold loss of a %d-fold cross-validation%s, then grown again on all rows",
                    stopping$folds, if (is.null(searched)) "" else paste0(" (", searched, ")")),
    fixed = sprintf("n_rounds = %d, without early stopping", settings$n_rounds))
}

# What print() says about where a cross-validation's search stopped, from the
# scores of the rounds it ran (NULL for a result without them).
describe_cv_stop <- function(cv) {
  describe_search_stop(length(cv$curve), cv$n_trees, cv$settings$patience, cv$settings$n_rounds,
                       cv$settings$tolerance)
}

# Where a search that ran `run` rounds (of at most `cap`) and chose `n_trees`
# stopped; NULL when it ran none.
describe_search_stop <- function(run, n_trees, patience, cap, tolerance) {
  if (is.null(run) || run == 0) return(NULL)
  if (run - n_trees >= patience) {
    sprintf("after %d rounds, %d without a better score", run, patience)
  } else if (run >= cap) {
    sprintf("at the cap of %d rounds", run)
  } else {
    sprintf("after %d rounds, as the last %d lowered the lowest loss by less than %s %% (`tolerance`)",
            run, patience, format(100 * tolerance, digits = 3))
  }
}
