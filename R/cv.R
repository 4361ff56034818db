veltrask_cv <- function(x, ...) UseMethod("veltrask_cv")

veltrask_cv.default <- function(x, y, folds = 5, score = c("loss", "likelihood"), bandwidth = NULL,
                                n_quantiles = 9, n_rounds = NULL, learning_rate = 0.1,
                                max_depth = NULL, min_node_size = 20, sample_fraction = 0.8,
                                max_bins = 255, patience = 30,
                                verbose = NULL, ..., quantiles = NULL, leaf_budget = Inf,
                                category_smoothing = 1, tolerance = 0, threads = NULL,
                                weights = NULL, feature_fraction = 1,
                                monotone_constraints = NULL, exact_sums = FALSE) {
  check_common_slips(x, if (!missing(y)) y, ...names(), "veltrask_cv")
  check_dots_empty(...)
  local_threads(threads)
  score <- check_choice(score, c("loss", "likelihood"), "score")
  # From the rows given, as veltrask() counts them, so both choose alike.
  max_depth <- max_depth %||% default_depth(if (is_dataset(x)) x$n_given else NROW(x))
  weights <- if (is_dataset(x)) x$weights else check_weights(weights, NROW(x))
  if (!is.null(weights) && !is_dataset(x)) {
    # Fold ids given per row follow their rows.
    if (is.atomic(folds) && is.null(dim(folds)) && length(folds) == NROW(x) && NROW(x) > 1) {
      folds <- folds[weights > 0]
    }
    if (NROW(y) != NROW(x)) check_response(y, "y", NROW(x))
    kept <- drop_unweighted(x, y, weights)
    x <- kept$x
    y <- kept$y
    weights <- kept$weights
  }
  if (!is.null(weights) && score == "likelihood") {
    stop_arg("`weights` work with `score = \"loss\"` only: the likelihood score does not weight its rows")
  }
  # The search stops by `patience`; the cap only guards against a score that
  # keeps improving.
  n_rounds <- n_rounds %||% rounds_cap
  settings <- settle_levels(check_settings(settings_in(environment())), !missing(n_quantiles))
  check_exact_sums(settings, weights)
  training <- if (is_dataset(x)) dataset_training(x) else {
    check_features_arg(x, "x")
    encode_training(x, y)
  }
  settings$monotone_constraints <- resolve_monotone(settings$monotone_constraints,
                                                    training$encoding)
  y <- training$y
  n <- training$n
  fold_ids <- make_folds(folds, n)
  check_cv_memory(tabulate(fold_ids), length(training$encoding$columns), settings,
                  levels = table_levels(training$table), weighted = !is.null(weights),
                  likelihood = score == "likelihood")
  tune <- !isFALSE(bandwidth)
  if (score == "likelihood" && !missing(tolerance) && settings$tolerance > 0) {
    warning("`tolerance` does not stop a search scored by the likelihood (a log-likelihood has no zero to take a share of); it stops by `patience` alone",
            call. = FALSE)
  }
  if (!tune && score == "likelihood") {
    stop_arg("`bandwidth = FALSE` (no bandwidth tuning) needs `score = \"loss\"`: the likelihood is scored at a bandwidth")
  }
  if (tune && settings$n_quantiles < 2) {
    stop_arg("tuning a bandwidth needs `n_quantiles` of 2 or more (or 2 or more `quantiles`); use `bandwidth = FALSE` to choose only the number of trees")
  }
  range <- if (tune) check_bandwidth_range(bandwidth, y) else NULL
  check_fold_parts(settings, fold_ids)
  cv <- cv_search(training, weights, fold_ids, settings, score, range, progress_delay(verbose))
  cv$call <- generic_call(match.call(), "veltrask_cv")
  cv
}

# A cross-validation's search on training data read in place (as
# encode_training() or dataset_training() gives it) with case weights and
# fold ids: the number of trees with the lowest out-of-fold score and, with a
# bandwidth interval `range`, the bandwidth; every row's out-of-fold
# prediction at that number of trees. The result of veltrask_cv() but its
# call.
cv_search <- function(training, weights, fold_ids, settings, score = "loss", range = NULL,
                      delay = NA) {
  tune <- !is.null(range)
  y <- training$y
  n <- training$n
  scaled <- list(y_transform = response_transform(y))
  # The search runs on the model's scale, as the fit does; there the
  # bandwidth search's stopping tolerance works as intended.
  mode <- if (!tune) 1L else if (score == "loss") 3L else 2L
  # The folds read the features where they are, each through its rows.
  data_ptr <- weighted_data(table_data(training$table), weights)
  lo <- if (tune) spread_to_model_scale(scaled, range[1]) else 0
  hi <- if (tune) spread_to_model_scale(scaled, range[2]) else 0
  # A round's loss is summed over the held-out rows, or their weights.
  mass <- if (is.null(weights)) n else sum(float_value(weights))
  curve <- round_score_scale(score, tune, mass, scaled$y_transform$scale)
  transform <- c(scaled$y_transform$centre, scaled$y_transform$scale)
  collect_before_native(n)
  result <- .Call(C_pgb_cv_scaled, data_ptr, y, transform, fold_ids,
                  native_params(settings, names(training$encoding$columns)), mode, lo, hi,
                  c(delay, curve, progress_every()))
  scores <- result$scores[!is.na(result$scores)]
  bandwidth <- NULL
  if (tune) {
    bandwidth <- spread_from_model_scale(scaled, result$h)
    if (!is.finite(bandwidth) || bandwidth <= 0) {
      warning(sprintf("no bandwidth was chosen (the search ended at %s)%s", format(bandwidth),
                      if (result$ntrees == 0) ": no round ran" else ""), call. = FALSE)
      bandwidth <- NULL
    }
  }
  structure(list(
    call = NULL,
    n_trees = result$ntrees,
    bandwidth = bandwidth,
    score = score,
    bandwidth_range = range,
    folds = fold_ids,
    settings = settings,
    n_obs = n,
    features = names(training$encoding$columns),
    weighted = !is.null(weights),
    curve = curve[1] * scores + curve[2],
    # Every row as the model of its fold predicts it at the chosen number of
    # trees, in order and on the response's scale, with the responses: a fit
    # given this result calibrates itself on them.
    out_of_fold = if (result$ntrees > 0) {
      `colnames<-`(from_model_scale(scaled, isotonic_rows(result$out_of_fold)),
                   level_labels(settings$quantiles %||% grid_levels(settings$n_quantiles)))
    },
    y = y,
    curve_label = if (tune && score == "likelihood") "mean log-likelihood" else
      "mean pinball loss, summed over levels"
  ), class = "veltrask_cv")
}

veltrask_cv.veltrask_dataset <- function(x, ..., weights = NULL) {
  check_dataset_call(x, weights, ..., fun = "veltrask_cv")
  cv <- veltrask_cv.default(x, x$y, ...)
  cv$call <- generic_call(match.call(), "veltrask_cv")
  cv
}

veltrask_cv.formula <- function(formula, data = NULL, subset = NULL, na.action = NULL, ...,
                                weights = NULL) {
  check_common_slips(formula, NULL, ...names(), "veltrask_cv")
  rows <- eval(substitute(subset), data, parent.frame())
  w <- formula_weights(substitute(weights), data, parent.frame())
  if (!is.null(w) && is.data.frame(data)) w <- check_weights(w, nrow(data))
  frame <- formula_frame(formula, data, "data", subset = rows, na_action = na.action, weights = w)
  cv <- veltrask_cv.default(frame$x, frame$y, ..., weights = frame$weights)
  cv$call <- generic_call(match.call(), "veltrask_cv")
  cv
}

# The trees of every fold are grown on the other folds' rows.
check_fold_parts <- function(settings, fold_ids) {
  rows <- length(fold_ids) - max(tabulate(fold_ids))
  check_inbag_rows(settings, rows, " (in the smallest training part of the folds)")
  warn_no_split(settings, rows, " (in the smallest training part of the folds)")
}

# Fold ids 1..F: a number of folds drawn at random in balanced sizes (under
# R's seed), or one label per row, any labels.
make_folds <- function(folds, n) {
  if (is.numeric(folds) && length(folds) == 1) {
    k <- check_whole(folds, "folds", 2, max(2, n))
    if (n < 2) stop_arg(sprintf("cross-validation needs at least 2 rows; `x` has %d", n))
    return(sample(rep_len(seq_len(k), n)))
  }
  if (!is.atomic(folds) || !is.null(dim(folds))) {
    stop_arg(sprintf("`folds` must be a number of folds or a vector of fold ids, not %s",
                     describe_value(folds)))
  }
  if (length(folds) != n) {
    stop_arg(sprintf("`folds` has %d fold ids but the features have %d rows", length(folds), n))
  }
  if (anyNA(folds)) stop_arg("`folds` must not contain missing fold ids")
  ids <- match(folds, sort(unique(folds)))
  if (max(ids) < 2) stop_arg("`folds` must contain at least 2 different fold ids")
  as.integer(ids)
}

# The interval the bandwidth is searched in; by default 1% to 100% of a
# robust spread of y (the smaller of the standard deviation and IQR / 1.349;
# 1 for a constant response).
check_bandwidth_range <- function(bandwidth, y) {
  if (is.null(bandwidth)) return(c(0.01, 1) * robust_scale(y - stats::median(y)))
  if (!is.numeric(bandwidth) || length(bandwidth) != 2 || anyNA(bandwidth) ||
      any(!is.finite(bandwidth))) {
    stop_arg(sprintf("`bandwidth` must be NULL, FALSE or two finite numbers c(lower, upper), not %s",
                     describe_value(bandwidth)))
  }
  if (bandwidth[1] <= 0 || bandwidth[1] > bandwidth[2]) {
    stop_arg(sprintf("`bandwidth` must satisfy 0 < lower <= upper, not c(%s, %s)",
                     format(bandwidth[1]), format(bandwidth[2])))
  }
  as.double(bandwidth)
}

# The map c(a, b) from a round's native score to the one shown: the summed
# validation loss of all rows becomes a mean loss in y's units, the summed
# log-likelihood (of y on the model's scale) a mean log-likelihood of y.
round_score_scale <- function(score, tune, n, scale) {
  if (tune && score == "likelihood") c(1 / n, -log(scale)) else c(scale / n, 0)
}
