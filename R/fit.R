veltrask <- function(x, ...) UseMethod("veltrask")

# Settings the caller gave explicitly win; with a cross-validation result the
# others come from it, and the number of rounds is the number of trees chosen.
resolve_settings <- function(values, given, cv) {
  n_given <- given[["n_quantiles"]]
  if (!is.null(cv)) {
    check_cv_object(cv, "cv")
    # A cross-validation from before leaf budgets existed budgeted max_bins rows.
    cv$settings$leaf_budget <- cv$settings$leaf_budget %||% cv$settings$max_bins
    # The levels are one setting in two forms: either form given here
    # replaces both of the cross-validation's.
    level_pair <- c("n_quantiles", "quantiles")
    if (any(given[level_pair])) given[level_pair] <- TRUE
    # One from before smoothed categorical splits ordered levels by raw means.
    cv$settings$category_smoothing <- cv$settings$category_smoothing %||% 0
    # One from before the relative-gain stop stopped by patience alone.
    cv$settings$tolerance <- cv$settings$tolerance %||% 0
    # One from before feature sampling grew every tree on all features.
    cv$settings$feature_fraction <- cv$settings$feature_fraction %||% 1
    # One from before exact sums summed its histograms in single precision.
    cv$settings$exact_sums <- cv$settings$exact_sums %||% FALSE
    for (name in setting_names) {
      if (!given[[name]]) values[name] <- list(cv$settings[[name]])
    }
    if (!given[["n_rounds"]]) values$n_rounds <- cv$n_trees
  }
  settle_levels(check_settings(values), n_given)
}

check_cv_object <- function(cv, name) {
  if (!inherits(cv, "veltrask_cv")) {
    stop_arg(sprintf("`%s` must be the result of veltrask_cv(), not %s", name, describe_value(cv)))
  }
}

veltrask.default <- function(x, y, n_quantiles = 9, n_rounds = NULL, learning_rate = 0.1,
                             max_depth = NULL, min_node_size = 20, sample_fraction = 0.8,
                             max_bins = 255, patience = 30, valid = NULL, cv = NULL,
                             verbose = NULL, ..., quantiles = NULL, leaf_budget = Inf,
                             category_smoothing = 1, tolerance = 0, early_stopping = TRUE,
                             calibrate = TRUE, threads = NULL, weights = NULL,
                             feature_fraction = 1, monotone_constraints = NULL,
                             support = "auto", exact_sums = FALSE) {
  check_common_slips(x, if (!missing(y)) y, ...names(), "veltrask")
  check_dots_empty(...)
  response <- response_name(substitute(y))
  local_threads(threads)
  stopping <- check_early_stopping(early_stopping)
  holdout <- stopping$share
  calibrate <- check_calibrate(calibrate)
  frame <- environment()
  given <- vapply(setting_names, function(name) !eval(call("missing", as.name(name)), frame), TRUE)
  given[["n_rounds"]] <- !is.null(n_rounds)
  given[["max_depth"]] <- !is.null(max_depth)
  given[["quantiles"]] <- !is.null(quantiles)
  # A binned dataset counts the rows it was given, rows of weight 0 included.
  n_given <- if (is_dataset(x)) x$n_given else NROW(x)
  n_rounds <- n_rounds %||% default_rounds(holdout, n_given, !is.null(valid))
  max_depth <- max_depth %||% default_depth(n_given)
  values <- settings_in(frame)
  settings <- resolve_settings(values, given, cv)
  if (!is_dataset(x)) check_features_arg(x, "x")
  if (!is.null(valid) && !is_dataset(valid)) {
    if (!is.list(valid) || is.data.frame(valid) || !all(c("x", "y") %in% names(valid))) {
      stop_arg("`valid` must be NULL, a binned dataset or a list with elements `x` (features) and `y` (responses)")
    }
    check_features_arg(valid$x, "valid$x")
    valid$weights <- check_weights(valid$weights, NROW(valid$x), "valid$weights")
  }
  if (is_dataset(valid) && is.null(valid$y)) {
    stop_arg("`valid` is a binned dataset without responses: make it with `y`")
  }
  if (is_dataset(x)) {
    weights <- x$weights
  } else {
    weights <- check_weights(weights, NROW(x))
  }
  check_exact_sums(settings, weights)
  if (!is.null(weights) && !is_dataset(x)) {
    if (NROW(y) != NROW(x)) check_response(y, "y", NROW(x))
    kept <- drop_unweighted(x, y, weights)
    x <- kept$x
    y <- kept$y
    weights <- kept$weights
  }
  delay <- progress_delay(verbose)
  fit <- fit_model(x, y, settings, valid = valid, cv = cv, delay = delay,
                   call = generic_call(match.call(), "veltrask"), holdout = holdout,
                   n_rounds_given = given[["n_rounds"]], weights = weights, calibrate = calibrate,
                   support = support, stop_by = stopping$how)
  if (identical(response, "y")) return(fit)
  fit$response <- response
  seal_fit(fit)
}

# The response's name for printing and plot labels: what the caller wrote
# for `y` when it is a name or a short expression such as `mtcars$mpg`, else
# "y" (a vector handed over by do.call() has no name worth showing).
response_name <- function(expr) {
  if (is.name(expr)) return(as.character(expr))
  if (is.call(expr)) {
    text <- deparse(expr, width.cutoff = 60)
    if (length(text) == 1 && nchar(text) <= 40) return(text)
  }
  "y"
}

veltrask.veltrask_dataset <- function(x, ..., weights = NULL) {
  check_dataset_call(x, weights, ..., fun = "veltrask")
  fit <- veltrask.default(x, x$y, ...)
  fit$call <- generic_call(match.call(), "veltrask")
  fit$terms <- x$terms
  fit$response <- x$response
  fit$predictor_variables <- x$predictor_variables
  seal_fit(fit)
}

# A binned dataset brings its own responses and weights.
check_dataset_call <- function(x, weights, ..., fun) {
  dots <- ...names()
  if (...length() > 0 && (is.null(dots) || any(dots == ""))) {
    stop_arg(sprintf("%s() of a binned dataset takes its settings by name; the responses are in the dataset",
                     fun))
  }
  if (!is.null(weights)) {
    stop_arg("the case weights of a binned dataset are given when it is made: veltrask_dataset(..., weights = )")
  }
  if (is.null(x$y)) {
    stop_arg("the binned dataset holds no responses: make it with `y` (or with a formula) to fit on it")
  }
}

veltrask.formula <- function(formula, data = NULL, subset = NULL, na.action = NULL, ...,
                             valid = NULL, weights = NULL) {
  check_common_slips(formula, NULL, ...names(), "veltrask")
  rows <- eval(substitute(subset), data, parent.frame())
  w <- formula_weights(substitute(weights), data, parent.frame())
  # Equal weights check as none, but a column of them still weights `valid`.
  column <- if (!is.null(w)) weight_column(substitute(weights), data)
  if (!is.null(w) && is.data.frame(data)) w <- check_weights(w, nrow(data))
  frame <- formula_frame(formula, data, "data", subset = rows, na_action = na.action, weights = w)
  valid_xy <- NULL
  if (!is.null(valid)) {
    if (!is.data.frame(valid)) {
      stop_arg(sprintf("`valid` must be NULL or a data frame with the variables of the formula, not %s",
                       describe_value(valid)))
    }
    # Weights named as a column of `data` weight the validation rows by that
    # column of `valid`, so that early stopping reads the weighted loss the
    # training rows are fitted to.
    valid_w <- NULL
    if (!is.null(column)) {
      if (column %in% names(valid)) {
        valid_w <- check_weights(valid[[column]], nrow(valid), "valid$weights")
      } else {
        warning(sprintf("`valid` has no column `%s`: its rows count once each in the validation loss",
                        column), call. = FALSE)
      }
    }
    valid_xy <- formula_frame(frame$terms, valid, "valid", required = frame$variables,
                              na_action = na.action, weights = valid_w)[c("x", "y", "weights")]
  }
  fit <- veltrask.default(frame$x, frame$y, ..., valid = valid_xy, weights = frame$weights)
  fit$call <- generic_call(match.call(), "veltrask")
  fit$terms <- frame$terms
  fit$response <- frame$response
  fit$predictor_variables <- intersect(frame$variables, all.vars(stats::delete.response(frame$terms)))
  seal_fit(fit)
}

fit_model <- function(x, y, settings, valid, cv, delay, call, holdout = 0,
                      n_rounds_given = TRUE, weights = NULL, calibrate = "shift",
                      support = "auto", stop_by = "holdout") {
  training <- if (is_dataset(x)) dataset_training(x) else encode_training(x, y)
  encoding <- training$encoding
  settings$monotone_constraints <- resolve_monotone(settings$monotone_constraints, encoding)
  features <- names(encoding$columns)
  y <- training$y
  n <- training$n
  # Where the distribution puts point masses, from all training responses.
  support <- resolve_support(support, y)
  if (!is.null(cv) && !identical(cv$n_obs, n)) {
    warning(sprintf("`cv` was run on %d rows but this fit has %d: its number of trees and bandwidth may not suit these data",
                    cv$n_obs, n), call. = FALSE)
  }
  # A cross-validation of other features chose its trees for another model.
  if (!is.null(cv$features) && !identical(cv$features, names(encoding$columns))) {
    warning(sprintf("`cv` was run on the features %s but this fit has %s: its number of trees and bandwidth may not suit this model",
                    feature_list(cv$features), feature_list(names(encoding$columns))), call. = FALSE)
  }
  plan <- stopping_plan(holdout, n, !is.null(valid), !is.null(cv), n_rounds_given,
                        stopping_folds(stop_by, n))
  n_holdout <- if (plan$method == "holdout") max(1, round(plan$holdout * n)) else 0
  n_calibrate <- switch(plan$method, holdout = n_holdout, valid = NROW(valid$y), folds = n,
                        cv = if (is.matrix(cv$out_of_fold)) n else 0, 0)
  check_fit_memory(n, length(encoding$columns), NROW(valid$y), settings, n_holdout = n_holdout,
                   levels = table_levels(training$table), weighted = !is.null(weights),
                   n_calibrate = n_calibrate, calibrate = calibrate)
  # The features are read where they are, by every fit below: the training
  # and held-out rows (and the folds) are row subsets of them, not copies.
  all_rows <- table_data(training$table)
  train <- list(ptr = all_rows, y = y, rows = NULL, weights = weights)
  held <- NULL
  if (!is.null(valid)) {
    held <- validation_part(valid, encoding)
  }
  if (plan$method == "holdout") {
    rows <- holdout_rows(n, plan$holdout)
    kept <- seq_len(n)[-rows]
    plan$n_holdout <- length(rows)
    train <- list(ptr = data_rows(all_rows, kept), y = y, rows = kept,
                  weights = if (!is.null(weights)) weights[-rows])
    # The held-out rows keep their weights: early stopping reads their weighted loss.
    held <- list(ptr = data_rows(all_rows, rows), y = y, rows = rows,
                 weights = if (!is.null(weights)) weights[rows])
  }
  if (plan$method == "folds") {
    # The number of trees with the lowest out-of-fold loss, as veltrask_cv()
    # chooses it (the folds drawn first, with R's generator, then the folds'
    # trees); its out-of-fold predictions are the rows the fit calibrates on.
    fold_ids <- make_folds(plan$folds, n)
    check_cv_memory(tabulate(fold_ids), length(encoding$columns), settings,
                    levels = table_levels(training$table), weighted = !is.null(weights),
                    what = "this fit's cross-validation")
    check_fold_parts(settings, fold_ids)
    own <- cv_search(training, weights, fold_ids, settings, delay = delay)
    plan$cap <- settings$n_rounds
    plan$rounds_run <- length(own$curve)
    settings$n_rounds <- own$n_trees
    # As on held-out rows, the fit keeps no tree when none lowered the
    # out-of-fold loss below that of the folds' starting quantiles; those
    # are then the rows' out-of-fold predictions.
    starts <- fold_starts(all_rows, y, weights, fold_ids, settings, features)
    start_loss <- summed_pinball(starts, y, model_levels(list(targets = starts$targets,
                                                              settings = settings)), weights)
    if (own$n_trees == 0 || own$curve[own$n_trees] > start_loss) {
      if (own$n_trees > 0) plan$no_gain <- c(start = start_loss, best = own$curve[own$n_trees])
      settings$n_rounds <- 0L
      own$n_trees <- 0L
      own$out_of_fold <- `colnames<-`(starts$pred, level_labels(
        settings$quantiles %||% grid_levels(settings$n_quantiles)))
    }
    # The fit keeps its own cross-validation, unless it was given one (for
    # its settings) as well.
    if (is.null(cv)) cv <- own
  } else {
    n_train <- if (is.null(train$rows)) n else length(train$rows)
    check_inbag_rows(settings, n_train)
    warn_no_split(settings, n_train)
  }
  # Rows that chose the number of trees and calibrate the fit are scored at
  # rounds chosen without them, which needs the rounds after the best too.
  crossfit <- plan$method %in% c("holdout", "valid") && !is.null(calibrate)
  fitted <- fit_native(train, held, settings, delay, features, keep_rounds = crossfit)
  plan$no_gain <- plan$no_gain %||% fitted$no_gain
  plan$stop <- fitted$result$stop
  # The held-out rows as the model that did not see them predicts them: the
  # rows a default fit calibrates itself on.
  held_out <- if (plan$method == "holdout") {
    held_rows(held, fitted, crossfit, "held-out")
  }
  if (plan$method == "holdout" && plan$refit) {
    # The trees chosen on the held-out rows, grown again on every row.
    plan$holdout_loss <- fitted$loss
    plan$cap <- settings$n_rounds
    settings$n_rounds <- ncol(fitted$loss)
    fitted <- fit_native(list(ptr = all_rows, y = y, rows = NULL, weights = weights), NULL,
                         settings, delay, features)
    held <- NULL
  }
  result <- fitted$result
  y_transform <- fitted$y_transform
  loss <- fitted$loss

  # The tails of the predicted distribution, from how far the training
  # responses reach beyond the fitted end quantiles. Walking every training
  # row through every tree again costs a tenth of a large fit; evenly spaced
  # rows (no random draws) leave thousands beyond each end to estimate from.
  scaled <- list(y_transform = y_transform)
  tail_rows <- tail_sample(n)
  ordered <- .Call(C_pgb_predict_rows, result$model_ptr, data_rows(all_rows, tail_rows), TRUE,
                   NULL)
  tails <- estimate_tail_index(ordered, result$targets,
                               to_model_scale(scaled, y[tail_rows]),
                               weights[tail_rows])
  fit <- fit_object(result, loss, call = call, encoding = encoding, settings = settings, cv = cv,
                    y_transform = y_transform, tails = tails, y_summary = response_summary(y),
                    n = n, n_valid = if (is.null(held)) 0L else length(held$rows %||% held$y),
                    weighted = !is.null(weights), plan = plan, support = support)
  rows <- held_out
  if (plan$method == "valid") {
    rows <- held_rows(held, fitted, crossfit, "validation")
  } else if (plan$method %in% c("cv", "folds")) {
    rows <- out_of_fold_rows(if (plan$method == "folds") own else cv, y, weights,
                             names(encoding$columns),
                             level_labels(settings$quantiles %||% grid_levels(settings$n_quantiles)))
  }
  finish_fit(fit, calibrate, rows)
}

# Validation or held-out rows (as validation_part or fit_model lay them out)
# as the model of `fitted` predicts them (cross-fitted with `crossfit`, see
# crossfit_quantiles()), uncalibrated, with their responses and weights: rows
# a fit may calibrate itself on.
held_rows <- function(held, fitted, crossfit, source) {
  y <- if (is.null(held$rows)) held$y else held$y[held$rows]
  list(pred = crossfit_quantiles(fitted, held$ptr, y, held$weights, crossfit), y = y,
       weights = held$weights, source = source)
}

# The fit object around a native fit's result (the model and its losses),
# with what R keeps beside the model; not yet calibrated nor sealed.
fit_object <- function(result, loss, call, encoding, settings, cv, y_transform, tails, y_summary,
                       n, n_valid, weighted, plan, support) {
  handle <- new.env(parent = emptyenv())
  handle$ptr <- result$model_ptr
  fit <- structure(list(
    call = call,
    handle = handle,
    bytes = .Call(C_model_serialize, result$model_ptr),
    targets = result$targets,
    loss = loss,
    n_trees = ncol(loss),
    features = names(encoding$columns),
    encoding = encoding,
    settings = settings,
    bandwidth = if (!is.null(cv)) cv$bandwidth,
    tail_index = tails$index,
    tail_beyond = tails$beyond,
    support = support,
    cv = cv,
    y_transform = y_transform,
    terms = NULL,
    predictor_variables = NULL,
    response = "y",
    y_summary = y_summary,
    n_obs = n,
    n_valid = n_valid,
    weighted = weighted,
    stopping = plan
  ), class = "veltrask")
}

# A fit made whole: calibrated on `rows` (the rows its own model did not see)
# by `calibrate`, sealed, and its handle tied to its model.
finish_fit <- function(fit, calibrate, rows) {
  fit <- self_calibrate(fit, calibrate, rows)
  # The fit keeps its cross-validation's choices, not its rows.
  if (!is.null(fit$cv)) fit$cv[c("out_of_fold", "y")] <- NULL
  fit <- seal_fit(fit)
  fit$handle$model <- model_digest(fit)
  fit
}

# The quantiles of the rows that chose a fit's number of trees (`x`, an
# encoded matrix or a data handle, with responses `y` and weights), in order and on the response's scale, as
# the rows to calibrate it on. Taken at the chosen round they would look
# better predicted than new rows: their loss is the lowest of all rounds
# there. With `crossfit` they are split in two halves (alternate rows, so
# no random number is drawn), each half's round is the one with the lowest
# loss on the other half alone, and each row's quantiles are those of the
# first trees up to its other half's round; no row is then scored at a round
# it helped to choose. (With 60 held-out rows of a simulation, scores at the
# chosen round left the 90 % intervals 0.005 shorter of their level than
# cross-fitted ones; with a few hundred rows the difference was below 0.002:
# bench/results/calibration-selection.md.)
crossfit_quantiles <- function(fitted, x, y, weights, crossfit, position = seq_along(y),
                               total = identity) {
  result <- fitted$result
  transform <- transform_values(fitted$y_transform)
  chosen <- ncol(result$loss)
  if (!crossfit || chosen == 0 || is.null(result$all_rounds)) {
    return(predict_part(result$model_ptr, x, NULL, transform))
  }
  # Halves by the rows' places among all of them (`position`: on several
  # processes, among the rows of all); `total` adds up what each process's
  # rows give.
  half <- 2L - as.integer(position %% 2L)
  y_model <- to_model_scale(list(y_transform = fitted$y_transform), y)
  sums <- .Call(C_model_round_losses, result$all_rounds, x, y_model,
                if (!is.null(weights)) as.double(weights), half, 2L, as.double(result$targets))
  rounds <- nrow(sums)
  all <- total(c(as.vector(sums), sum(half == 1L), sum(half == 2L)))
  sums <- matrix(all[seq_len(2 * rounds)], rounds, 2)
  counts <- all[2 * rounds + 1:2]
  pred <- matrix(0, length(y), length(result$targets))
  for (h in 1:2) {
    rows <- which(half == h)
    # A half without rows leaves the other one at the fit's own round.
    best <- if (counts[3 - h] > 0) which.min(sums[, 3 - h]) else chosen
    if (length(rows) == 0) next
    model <- .Call(C_model_head, result$all_rounds, best)
    pred[rows, ] <- predict_part(model, x, rows, transform)
  }
  pred
}

# The finished quantiles of rows `rows` (all for NULL) of `x`, an encoded
# matrix or a data handle.
predict_part <- function(model_ptr, x, rows, transform) {
  if (is.matrix(x)) {
    if (!is.null(rows)) x <- take_rows(x, rows)
    return(.Call(C_pgb_predict_quantiles, model_ptr, x, TRUE, transform))
  }
  if (!is.null(rows)) x <- data_rows(x, rows)
  .Call(C_pgb_predict_rows, model_ptr, x, TRUE, transform)
}

# The response transform as the native prediction takes it.
transform_values <- function(tr) if (!is.null(tr)) as.double(c(tr$centre, tr$scale))

# A fit's own calibration from `rows` (their uncalibrated quantiles, responses
# and weights), or why it has none, in `fit$calibrate_note`.
self_calibrate <- function(fit, method, rows) {
  note <- if (is.null(method)) {
    "none (`calibrate = FALSE`)"
  } else if (length(fit$targets) < 2) {
    "none: a fit of one level has no distribution to calibrate"
  } else if (is.null(rows)) {
    uncalibrated_reason(fit)
  } else {
    total <- if (is.null(rows$weights)) length(rows$y) else sum(rows$weights > 0)
    need <- min_calibration_rows(model_levels(fit), method)
    if (total < need) sprintf("none: %d %s are too few to calibrate from (%d needed)", total,
                              calibration_sources[[rows$source]], need)
  }
  if (!is.null(note)) {
    fit$calibrate_note <- note
    return(fit)
  }
  keep <- if (is.null(rows$weights)) seq_along(rows$y) else which(rows$weights > 0)
  fit$calibration <- make_calibration(rows$pred[keep, , drop = FALSE], rows$y[keep],
                                      model_levels(fit), fit_tails(fit), method, rows$source,
                                      rows$weights[keep], fit_support(fit))
  fit
}

# Every row's quantiles as its fold's model starts from them, before any
# tree: the starting quantiles of a fit of no rounds on the other folds'
# rows of `all_rows` (a data handle over the training rows, responses `y`;
# which draws no random number), on the response's scale. With the model's
# levels (`targets`).
fold_starts <- function(all_rows, y, weights, fold_ids, settings, features) {
  settings$n_rounds <- 0L
  pred <- NULL
  for (f in sort(unique(fold_ids))) {
    rest <- which(fold_ids != f)
    part <- list(ptr = data_rows(all_rows, rest), y = y, rows = rest, weights = weights[rest])
    fitted <- fit_native(part, NULL, settings, NA, features = features)
    base <- from_model_scale(list(y_transform = fitted$y_transform),
                             .Call(C_model_values, fitted$result$model_ptr)$base)
    if (is.null(pred)) pred <- matrix(0, length(fold_ids), length(base))
    pred[fold_ids == f, ] <- rep(base, each = sum(fold_ids == f))
  }
  list(pred = pred, targets = fitted$result$targets)
}

# The mean over rows (or their weights) of the pinball loss summed over
# levels of quantiles `q$pred` (n x K) at the fitted levels `grid`.
summed_pinball <- function(q, y, grid, weights = NULL) {
  loss <- rowSums(vapply(seq_along(grid), function(k) pinball(y - q$pred[, k], grid[k]),
                         numeric(length(y))))
  weighted_mean(loss, weights)
}

# The rows of a cross-validation to calibrate a fit given it: its out-of-fold
# predictions, when it was run on the same rows (responses and features) and
# levels as the fit.
out_of_fold_rows <- function(cv, y, weights, features, levels) {
  pred <- cv$out_of_fold
  if (!is.matrix(pred) || !identical(cv$y, y) || !identical(colnames(pred), levels) ||
      (!is.null(cv$features) && !identical(cv$features, features))) {
    return(NULL)
  }
  list(pred = pred, y = y, weights = weights, source = "out-of-fold")
}

uncalibrated_reason <- function(fit) {
  stopping <- fit$stopping
  if (identical(stopping$method, "cv")) {
    return("none: the cross-validation holds no out-of-fold predictions of these rows at these levels (calibrate with veltrask_calibrate())")
  }
  if (isTRUE(fit$n_obs < min_rows_for_holdout)) {
    return(sprintf("none: fewer than %d rows, so none were held out or predicted out of fold (fit with `cv =` or calibrate with veltrask_calibrate())",
                   min_rows_for_holdout))
  }
  "none: no rows were held out (fit with `cv =` or calibrate with veltrask_calibrate())"
}

# The caller's validation data (list(x, y, weights) or a binned dataset
# made with the training data's encoding) as a part a fit reads in place.
validation_part <- function(valid, encoding) {
  if (is_dataset(valid)) {
    check_dataset_encoding(valid, encoding, "valid")
    part <- dataset_training(valid)
    return(list(ptr = table_data(part$table), y = part$y, rows = NULL, weights = valid$weights))
  }
  table <- feature_table(valid$x, encoding, "valid$x")
  y <- check_response(valid$y, "valid$y", table$nrow)
  list(ptr = table_data(table), y = y, rows = NULL, weights = valid$weights)
}

# The most levels of a categorical column of a feature table.
table_levels <- function(table) max(0, table$n_levels[table$categorical != 0L])

# A data handle over every row of a feature table read in place.
table_data <- function(table) {
  .Call(C_table_data, table$columns, table$index, table$offsets, table$lookups, table$nrow,
        table$categorical, table$n_levels)
}

# A data handle of rows `rows` (1-based) of another, reading its values where
# it reads them.
data_rows <- function(ptr, rows) .Call(C_data_rows, ptr, as.integer(rows))

# One native fit on `train` (list(ptr, y, rows, weights): a data handle, the
# responses of its table's rows, the table rows it holds or NULL for all,
# case weights of its rows or NULL) with validation rows `held` (the same,
# or NULL), with the response moved to the model's scale and the losses
# moved back. `features` names the columns (for settings given by name).
# With `keep_rounds`, a fit stopped on `held` keeps beside its model
# (`result$all_rounds`) the trees of every round it ran.
fit_native <- function(train, held, settings, delay, features = NULL, keep_rounds = FALSE) {
  train_ptr <- weighted_data(train$ptr, train$weights)
  valid_ptr <- if (is.null(held)) {
    .Call(C_data_matrix, NULL, integer(0), integer(0))
  } else {
    weighted_data(held$ptr, held$weights)
  }
  y_transform <- response_transform(if (is.null(train$rows)) train$y else train$y[train$rows])
  scaled <- list(y_transform = y_transform)
  transform <- c(y_transform$centre, y_transform$scale)
  y_valid <- if (is.null(held)) double(0) else held$y
  # With a delay, a progress line shows the loss in y's units.
  progress <- if (!is.na(delay)) c(delay, y_transform$scale, 0, progress_every())
  fit_once <- function(settings, keep_rounds = FALSE) {
    collect_before_native(length(train$y))
    params <- native_params(settings, features)
    if (keep_rounds) params <- .Call(C_pgb_params_keep_rounds, params)
    result <- .Call(C_pgb_fit_scaled, train_ptr, valid_ptr, train$y, y_valid, transform,
                    params, progress)
    if (keep_rounds) result <- keep_all_rounds(result)
    result
  }
  result <- fit_once(settings, keep_rounds)
  values <- .Call(C_model_values, result$model_ptr)
  check_converged(result$loss, values$problem, settings, has_valid = !is.null(held))
  no_gain <- NULL
  if (!is.null(held) && ncol(result$loss) > 0) {
    held_y <- if (is.null(held$rows)) held$y else held$y[held$rows]
    no_gain <- gain_over_start(result$loss, values$base, to_model_scale(scaled, held_y),
                               result$targets, held$weights)
    if (!is.null(no_gain)) {
      # No tree beat the starting quantiles on the held-out rows: the fit
      # keeps none (a run of no rounds draws no random number).
      settings$n_rounds <- 0L
      progress <- NULL
      result <- fit_once(settings)
      no_gain <- spread_from_model_scale(scaled, no_gain)
    }
  }
  # The pinball loss scales with the response and ignores the shift.
  loss <- spread_from_model_scale(scaled, result$loss)
  rownames(loss) <- level_labels(settings$quantiles %||% grid_levels(settings$n_quantiles))
  list(result = result, y_transform = y_transform, loss = loss, no_gain = no_gain)
}

# A fit whose loss or trees hold NaN or infinite numbers has diverged; it is
# stopped here rather than handed back to fail later.
# A fit that kept every round it ran: its model is its trees up to the best
# round, and all of them stay beside it (`all_rounds`).
keep_all_rounds <- function(result) {
  result$all_rounds <- result$model_ptr
  result$model_ptr <- .Call(C_model_head, result$all_rounds, ncol(result$loss))
  result
}

check_converged <- function(loss, problem, settings, has_valid) {
  bad <- which(!is.finite(colSums(loss)))
  if (length(bad) == 0 && !nzchar(problem)) return(invisible())
  where <- if (length(bad) > 0) {
    sprintf("its %s loss is not finite from round %d on", if (has_valid) "held-out" else "training",
            bad[1])
  } else {
    sprintf("its trees hold a number that is not finite (%s)", problem)
  }
  stop_arg(sprintf("the fit diverged: %s. The learning rate (%s) or the scale of `y` drove the quantiles out of range; lower `learning_rate`",
                   where, format(settings$learning_rate)))
}

# The held-out losses (summed over levels) of the starting quantiles alone and
# of the best round, when no round beat the start; NULL otherwise. All on the
# model's scale, the held-out responses narrowed to single precision as the
# model sees them.
gain_over_start <- function(loss, base, y_valid, levels, weights = NULL) {
  y <- float_value(y_valid)
  start <- sum(vapply(seq_along(levels),
                      function(k) weighted_mean(pinball(y - base[k], levels[k]), weights), 0))
  best <- min(colSums(loss))
  if (best > start) c(start = start, best = best)
}

# Column names of predictions: the levels as percentages, as quantile() names them.
level_labels <- function(levels) quantile_names(levels)

grid_levels <- function(k) seq_len(k) / (k + 1)

level_names <- function(k) level_labels(grid_levels(k))

# A fit's levels as the user gave them, for names; the model's own (single
# precision) levels are `fit$targets`. Fits of the grid k / (K + 1), and
# fits saved before levels could be chosen, store none.
fit_level_names <- function(fit) {
  level_labels(fit$settings$quantiles %||% grid_levels(length(fit$targets)))
}

response_summary <- function(y) {
  list(range = range(y), scale = robust_scale(y))
}

# The live native model of a fit. A fit restored with readRDS (or from a
# saved workspace) comes back with a null handle; the model is then rebuilt,
# once, from the validated bytes the fit carries.
model_pointer <- function(object, arg = "object") {
  if (!inherits(object, "veltrask")) {
    stop_arg(sprintf("`%s` must be a fit made by veltrask(), not %s", arg, describe_value(object)))
  }
  if (!is.environment(object$handle) || !is.raw(object$bytes)) {
    stop_arg(sprintf("`%s` is an incomplete veltrask fit: its model handle or saved model is missing",
                     arg))
  }
  # A fit without a seal is checked on every use: only its fields tell a fit
  # made before seals from one whose seal was removed.
  if (is.null(.subset2(object, "seal"))) check_seal(object, arg)
  ptr <- object$handle$ptr
  info <- if (!is.null(ptr)) .Call(C_model_info, ptr)
  if (!is.null(info) && !identical(object$handle$model, model_digest(object))) {
    stop_arg(sprintf("cannot use the model of `%s`: its model handle is another fit's (the live model is not the one this fit was made with); load the fit again from its file or refit it",
                     arg))
  }
  if (is.null(info)) {
    ptr <- tryCatch(.Call(C_model_deserialize, object$bytes), error = function(e) {
      stop_arg(sprintf("cannot restore the model of `%s`: %s", arg, conditionMessage(e)))
    })
    info <- .Call(C_model_info, ptr)
    shape <- c(length(object$targets), length(object$features),
               suppressWarnings(as.numeric(object$n_trees)[1]))
    if (!isTRUE(all(info == shape))) {
      stop_arg(sprintf("cannot restore the model of `%s`: the saved model does not match the fit that carries it", arg))
    }
    # The model bytes are sound and fit the fit's shape; the seal then binds
    # them to every other field.
    check_seal(object, arg)
    object$handle$ptr <- ptr
    object$handle$model <- model_digest(object)
  }
  ptr
}

# The user's call as they would write it (the generic's name, not the method's).
generic_call <- function(call, name) {
  call[[1]] <- as.name(name)
  call
}

feature_list <- function(names) {
  shown <- paste0("`", utils_head(names, 5), "`", collapse = ", ")
  if (length(names) > 5) shown <- sprintf("%s, ... (%d in all)", shown, length(names))
  shown
}
