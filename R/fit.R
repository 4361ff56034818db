veltrask <- function(x, ...) UseMethod("veltrask")

setting_names <- c("n_quantiles", "n_rounds", "learning_rate", "max_depth", "min_node_size",
                   "sample_fraction", "max_bins", "patience", "leaf_budget")

# Settings the caller gave explicitly win; with a cross-validation result the
# others come from it, and the number of rounds is the number of trees chosen.
resolve_settings <- function(values, given, cv) {
  if (!is.null(cv)) {
    check_cv_object(cv, "cv")
    # A cross-validation from before leaf budgets existed budgeted max_bins rows.
    cv$settings$leaf_budget <- cv$settings$leaf_budget %||% cv$settings$max_bins
    for (name in setting_names) {
      if (!given[[name]]) values[[name]] <- cv$settings[[name]]
    }
    if (!given[["n_rounds"]]) values$n_rounds <- cv$n_trees
  }
  do.call(check_settings, values[setting_names])
}

check_cv_object <- function(cv, name) {
  if (!inherits(cv, "veltrask_cv")) {
    stop_arg(sprintf("`%s` must be the result of veltrask_cv(), not %s", name, describe_value(cv)))
  }
}

veltrask.default <- function(x, y, n_quantiles = 9, n_rounds = NULL, learning_rate = 0.1,
                             max_depth = 4, min_node_size = 20, sample_fraction = 0.8,
                             max_bins = 255, patience = 30, valid = NULL, cv = NULL, ...,
                             leaf_budget = Inf, early_stopping = TRUE) {
  check_dots_empty(...)
  holdout <- check_early_stopping(early_stopping)
  frame <- environment()
  given <- vapply(setting_names, function(name) !eval(call("missing", as.name(name)), frame), TRUE)
  given[["n_rounds"]] <- !is.null(n_rounds)
  n_rounds <- n_rounds %||% default_rounds(holdout, NROW(x), !is.null(valid))
  values <- mget(setting_names, envir = frame)
  settings <- resolve_settings(values, given, cv)
  check_features_arg(x, "x")
  if (!is.null(valid)) {
    if (!is.list(valid) || is.data.frame(valid) || !all(c("x", "y") %in% names(valid))) {
      stop_arg("`valid` must be NULL or a list with elements `x` (features) and `y` (responses)")
    }
    check_features_arg(valid$x, "valid$x")
  }
  fit_model(x, y, settings, valid = valid, cv = cv, call = generic_call(match.call(), "veltrask"),
            holdout = holdout, n_rounds_given = given[["n_rounds"]])
}

veltrask.formula <- function(formula, data = NULL, ..., valid = NULL) {
  frame <- formula_frame(formula, data, "data")
  valid_xy <- NULL
  if (!is.null(valid)) {
    if (!is.data.frame(valid)) {
      stop_arg(sprintf("`valid` must be NULL or a data frame with the variables of the formula, not %s",
                       describe_value(valid)))
    }
    valid_xy <- formula_frame(frame$terms, valid, "valid", required = frame$variables)[c("x", "y")]
  }
  fit <- veltrask.default(frame$x, frame$y, ..., valid = valid_xy)
  fit$call <- generic_call(match.call(), "veltrask")
  fit$terms <- frame$terms
  fit$response <- frame$response
  fit$predictor_variables <- intersect(frame$variables, all.vars(stats::delete.response(frame$terms)))
  fit
}

check_features_arg <- function(x, arg) {
  if (!is.data.frame(x) && !is.matrix(x)) {
    stop_arg(sprintf("`%s` must be a numeric matrix or a data frame, not %s", arg, describe_value(x)))
  }
  if (is.matrix(x) && !(is.numeric(x) || is.logical(x) || is.character(x))) {
    stop_arg(sprintf("`%s` must be a numeric matrix or a data frame, not a %s matrix", arg,
                     typeof(x)))
  }
}

# Character and logical matrices hold categorical columns: they go the way of
# data frames.
as_feature_table <- function(x, arg) {
  if (is.matrix(x) && !is.numeric(x)) x <- as.data.frame(x, stringsAsFactors = FALSE)
  x
}

# Predictors and response of a formula, with missing predictor values kept
# (the trees route them) and every predictor a plain column.
formula_frame <- function(formula, data, arg, required = NULL) {
  if (!inherits(formula, c("formula", "terms"))) {
    stop_arg(sprintf("`formula` must be a formula, not %s", describe_value(formula)))
  }
  if (!is.null(data) && !is.data.frame(data)) {
    stop_arg(sprintf("`%s` must be a data frame, not %s", arg, describe_value(data)))
  }
  # Later data must hold every variable the fitting data held; when fitting,
  # variables may also come from the formula's environment, as in lm().
  missing_vars <- setdiff(required, names(data))
  if (length(missing_vars) > 0) {
    stop_arg(sprintf("`%s` lacks variable%s %s of the formula", arg,
                     if (length(missing_vars) > 1) "s" else "",
                     paste0("`", missing_vars, "`", collapse = ", ")))
  }
  mf <- tryCatch(
    stats::model.frame(formula, data = data, na.action = stats::na.pass,
                       drop.unused.levels = FALSE),
    error = function(e) {
      stop_arg(sprintf("cannot evaluate the formula with `%s`: %s", arg, conditionMessage(e)))
    })
  tt <- stats::terms(mf)
  if (attr(tt, "response") == 0) stop_arg("`formula` must have a response on its left-hand side")
  if (!is.null(attr(tt, "offset"))) stop_arg("`formula` must not contain an offset")
  labels <- attr(tt, "term.labels")
  if (length(labels) == 0) stop_arg("`formula` must have at least one predictor")
  compound <- setdiff(labels, names(mf))
  if (length(compound) > 0) {
    stop_arg(sprintf("`formula` must list plain predictors; interactions such as %s are not supported (the trees find interactions themselves)",
                     paste0("`", compound, "`", collapse = ", ")))
  }
  list(x = mf[labels], y = stats::model.response(mf), terms = tt,
       response = deparse(tt[[2]], width.cutoff = 500)[1],
       variables = intersect(all.vars(tt), names(data)))
}



`%||%` <- function(a, b) if (is.null(a)) b else a

# Encodes the training features (learning the encoding of every column) and
# checks the response against them.
encode_training <- function(x, y) {
  x <- as_feature_table(x, "x")
  encoding <- make_encoding(x, "x")
  data <- encode_features(x, encoding, "x")
  n <- nrow(data$x)
  y <- check_response(y, "y", n)
  if (n == 0) stop_arg("`x` must have at least one row")
  list(encoding = encoding, data = data, y = y, n = n)
}

fit_model <- function(x, y, settings, valid, cv, call, holdout = 0, n_rounds_given = TRUE) {
  training <- encode_training(x, y)
  encoding <- training$encoding
  train <- training$data
  y <- training$y
  n <- training$n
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
  fitted <- fit_native(train, y, valid_enc, y_valid, settings)
  if (plan$method == "holdout" && plan$refit) {
    # The trees chosen on the held-out rows, grown again on every row.
    plan$holdout_loss <- fitted$loss
    plan$cap <- settings$n_rounds
    settings$n_rounds <- ncol(fitted$loss)
    fitted <- fit_native(train_all, y_all, NULL, double(0), settings)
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
fit_native <- function(train, y, valid_enc, y_valid, settings) {
  train_ptr <- .Call(C_data_matrix, train$x, train$categorical, train$n_levels)
  valid_ptr <- if (is.null(valid_enc)) {
    .Call(C_data_matrix, NULL, integer(0), integer(0))
  } else {
    .Call(C_data_matrix, valid_enc$x, valid_enc$categorical, valid_enc$n_levels)
  }
  y_transform <- response_transform(y)
  scaled <- list(y_transform = y_transform)
  result <- .Call(C_pgb_fit, train_ptr, valid_ptr, to_model_scale(scaled, y),
                  to_model_scale(scaled, y_valid), native_params(settings))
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
