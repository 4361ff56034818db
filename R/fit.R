veltrask <- function(x, ...) UseMethod("veltrask")

# Settings the caller gave explicitly win; with a cross-validation result the
# others come from it, and the number of rounds is the number of trees chosen.
resolve_settings <- function(values, given, cv) {
  if (!is.null(cv)) {
    check_cv_object(cv, "cv")
    # A cross-validation from before leaf budgets existed budgeted max_bins rows.
    cv$settings$leaf_budget <- cv$settings$leaf_budget %||% cv$settings$max_bins
    # One from before smoothed categorical splits ordered levels by raw means.
    cv$settings$category_smoothing <- cv$settings$category_smoothing %||% 0
    for (name in setting_names) {
      if (!given[[name]]) values[[name]] <- cv$settings[[name]]
    }
    if (!given[["n_rounds"]]) values$n_rounds <- cv$n_trees
  }
  check_settings(values)
}

check_cv_object <- function(cv, name) {
  if (!inherits(cv, "veltrask_cv")) {
    stop_arg(sprintf("`%s` must be the result of veltrask_cv(), not %s", name, describe_value(cv)))
  }
}

veltrask.default <- function(x, y, n_quantiles = 9, n_rounds = NULL, learning_rate = 0.1,
                             max_depth = 4, min_node_size = 20, sample_fraction = 0.8,
                             max_bins = 255, patience = 30, valid = NULL, cv = NULL,
                             verbose = NULL, ..., leaf_budget = Inf, category_smoothing = 1,
                             early_stopping = TRUE, threads = NULL) {
  check_common_slips(x, if (!missing(y)) y, ...names(), "veltrask")
  check_dots_empty(...)
  local_threads(threads)
  holdout <- check_early_stopping(early_stopping)
  frame <- environment()
  given <- vapply(setting_names, function(name) !eval(call("missing", as.name(name)), frame), TRUE)
  given[["n_rounds"]] <- !is.null(n_rounds)
  n_rounds <- n_rounds %||% default_rounds(holdout, NROW(x), !is.null(valid))
  values <- settings_in(frame)
  settings <- resolve_settings(values, given, cv)
  check_features_arg(x, "x")
  if (!is.null(valid)) {
    if (!is.list(valid) || is.data.frame(valid) || !all(c("x", "y") %in% names(valid))) {
      stop_arg("`valid` must be NULL or a list with elements `x` (features) and `y` (responses)")
    }
    check_features_arg(valid$x, "valid$x")
  }
  delay <- progress_delay(verbose)
  fit_model(x, y, settings, valid = valid, cv = cv, delay = delay,
            call = generic_call(match.call(), "veltrask"), holdout = holdout,
            n_rounds_given = given[["n_rounds"]])
}

veltrask.formula <- function(formula, data = NULL, subset = NULL, na.action = NULL, ...,
                             valid = NULL) {
  check_common_slips(formula, NULL, ...names(), "veltrask")
  rows <- eval(substitute(subset), data, parent.frame())
  frame <- formula_frame(formula, data, "data", subset = rows, na_action = na.action)
  valid_xy <- NULL
  if (!is.null(valid)) {
    if (!is.data.frame(valid)) {
      stop_arg(sprintf("`valid` must be NULL or a data frame with the variables of the formula, not %s",
                       describe_value(valid)))
    }
    valid_xy <- formula_frame(frame$terms, valid, "valid", required = frame$variables,
                              na_action = na.action)[c("x", "y")]
  }
  fit <- veltrask.default(frame$x, frame$y, ..., valid = valid_xy)
  fit$call <- generic_call(match.call(), "veltrask")
  fit$terms <- frame$terms
  fit$response <- frame$response
  fit$predictor_variables <- intersect(frame$variables, all.vars(stats::delete.response(frame$terms)))
  fit
}

fit_model <- function(x, y, settings, valid, cv, delay, call, holdout = 0,
                      n_rounds_given = TRUE) {
  training <- encode_training(x, y)
  encoding <- training$encoding
  train <- training$data
  y <- training$y
  n <- training$n
  if (!is.null(cv) && !identical(cv$n_obs, n)) {
    warning(sprintf("`cv` was run on %d rows but this fit has %d: its number of trees and bandwidth may not suit these data",
                    cv$n_obs, n), call. = FALSE)
  }
  plan <- stopping_plan(holdout, n, !is.null(valid), !is.null(cv), n_rounds_given)
  valid_enc <- NULL
  y_valid <- double(0)
  if (!is.null(valid)) {
    valid_enc <- encode_features(valid$x, encoding, "valid$x")
    y_valid <- check_response(valid$y, "valid$y", nrow(valid_enc$x))
  }
  y_all <- y
  train_all <- train
  if (plan$method == "holdout") {
    parts <- holdout_split(train, y, plan$holdout)
    train <- parts$train
    y <- parts$y
    valid_enc <- parts$valid
    y_valid <- parts$y_valid
    plan$n_holdout <- length(parts$rows)
  }
  check_inbag_rows(settings, length(y))
  fitted <- fit_native(train, y, valid_enc, y_valid, settings, delay)
  if (plan$method == "holdout" && plan$refit) {
    # The trees chosen on the held-out rows, grown again on every row.
    plan$holdout_loss <- fitted$loss
    plan$cap <- settings$n_rounds
    settings$n_rounds <- ncol(fitted$loss)
    fitted <- fit_native(train_all, y_all, NULL, double(0), settings, delay)
    valid_enc <- NULL
  }
  result <- fitted$result
  y_transform <- fitted$y_transform
  loss <- fitted$loss

  handle <- new.env(parent = emptyenv())
  handle$ptr <- result$model_ptr
  bandwidth <- if (!is.null(cv)) cv$bandwidth
  structure(list(
    call = call,
    handle = handle,
    bytes = .Call(C_model_serialize, result$model_ptr),
    targets = result$targets,
    loss = loss,
    n_trees = ncol(loss),
    features = names(encoding$columns),
    encoding = encoding,
    settings = settings,
    bandwidth = bandwidth,
    cv = cv,
    y_transform = y_transform,
    terms = NULL,
    predictor_variables = NULL,
    response = "y",
    y_summary = response_summary(y_all),
    n_obs = n,
    n_valid = if (is.null(valid_enc)) 0L else nrow(valid_enc$x),
    stopping = plan
  ), class = "veltrask")
}

# One native fit on encoded data (validation data may be NULL), with the
# response moved to the model's scale and the losses moved back.
fit_native <- function(train, y, valid_enc, y_valid, settings, delay) {
  train_ptr <- .Call(C_data_matrix, train$x, train$categorical, train$n_levels)
  valid_ptr <- if (is.null(valid_enc)) {
    .Call(C_data_matrix, NULL, integer(0), integer(0))
  } else {
    .Call(C_data_matrix, valid_enc$x, valid_enc$categorical, valid_enc$n_levels)
  }
  y_transform <- response_transform(y)
  scaled <- list(y_transform = y_transform)
  y_model <- to_model_scale(scaled, y)
  y_valid_model <- to_model_scale(scaled, y_valid)
  result <- if (is.na(delay)) {
    .Call(C_pgb_fit, train_ptr, valid_ptr, y_model, y_valid_model, native_params(settings))
  } else {
    # The same fit, with a progress line showing the loss in y's units.
    .Call(C_pgb_fit_progress, train_ptr, valid_ptr, y_model, y_valid_model,
          native_params(settings), c(delay, y_transform$scale, 0))
  }
  # The pinball loss scales with the response and ignores the shift.
  loss <- spread_from_model_scale(scaled, result$loss)
  rownames(loss) <- level_names(settings$n_quantiles)
  list(result = result, y_transform = y_transform, loss = loss)
}

# Column names of predictions: the levels as percentages, as quantile() names them.
level_names <- function(k) {
  paste0(formatC(100 * seq_len(k) / (k + 1), format = "fg", width = 1, digits = 7), "%")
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
  ptr <- object$handle$ptr
  info <- if (!is.null(ptr)) .Call(C_model_info, ptr)
  if (is.null(info)) {
    ptr <- tryCatch(.Call(C_model_deserialize, object$bytes), error = function(e) {
      stop_arg(sprintf("cannot restore the model of `%s`: %s", arg, conditionMessage(e)))
    })
    info <- .Call(C_model_info, ptr)
    if (info[1] != length(object$targets) || info[2] != length(object$features) ||
        info[3] != object$n_trees) {
      stop_arg(sprintf("cannot restore the model of `%s`: the saved model does not match the fit that carries it", arg))
    }
    object$handle$ptr <- ptr
  }
  ptr
}

# The user's call as they would write it (the generic's name, not the method's).
generic_call <- function(call, name) {
  call[[1]] <- as.name(name)
  call
}
