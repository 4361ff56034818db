# Formulas as lm() reads them: variables from `data` or the formula's
# environment, `subset` and `na.action`, any column names. Missing predictor
# values stay (the trees route them); `na.action` applies to the response.

# Predictors and response of a formula: list(x = data frame of plain
# columns, y, terms, response, variables).
formula_frame <- function(formula, data, arg, required = NULL, subset = NULL,
                          na_action = NULL, weights = NULL) {
  check_formula_arg(formula)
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
  # Called through do.call so that model.frame sees the values, not names
  # that only this function knows.
  frame_args <- list(formula, data = plain_times(data), subset = subset, na.action = stats::na.pass,
                     drop.unused.levels = FALSE)
  # Weights go through the frame so that `subset` and dropped rows apply to them.
  if (!is.null(weights)) frame_args$weights <- weights
  mf <- tryCatch(
    do.call(stats::model.frame, frame_args),
    error = function(e) {
      stop_arg(sprintf("cannot evaluate the formula with `%s`: %s", arg, conditionMessage(e)))
    })
  tt <- stats::terms(mf)
  if (attr(tt, "response") == 0) stop_arg("`formula` must have a response on its left-hand side")
  if (!is.null(attr(tt, "offset"))) stop_arg("`formula` must not contain an offset")
  if (length(attr(tt, "term.labels")) == 0) stop_arg("`formula` must have at least one predictor")
  response <- deparse(tt[[2]], width.cutoff = 500)[1]
  y <- frame_response(mf)
  keep <- rows_with_response(y, na_action, response)
  x <- formula_predictors(mf, tt)
  # Rows are copied only when some are dropped: a large frame stays where it is.
  if (length(keep) < NROW(y)) {
    y <- if (is.null(dim(y))) y[keep] else y[keep, , drop = FALSE]
    x <- x[keep, , drop = FALSE]
  }
  list(x = x, y = y, terms = tt, response = response, variables = intersect(all.vars(tt), names(data)),
       weights = if (!is.null(weights)) as.double(stats::model.weights(mf))[keep])
}

# The response of a model frame as model.response() gives it, without the
# names it adds: those are the frame's row names, one string a row, which
# nothing here reads (a million rows' names take some 60 MB).
frame_response <- function(mf) {
  y <- mf[[1L]]
  if (is.matrix(y) && ncol(y) == 1L) dim(y) <- NULL
  y
}

# model.frame() refuses POSIXlt columns (lists underneath, as strptime()
# makes them); they go as the POSIXct times they stand for, as they do in a
# data frame given as `x`.
plain_times <- function(data) {
  if (!is.data.frame(data)) return(data)
  lt <- vapply(data, function(col) inherits(col, "POSIXlt"), TRUE)
  if (any(lt)) data[lt] <- lapply(data[lt], as.POSIXct)
  data
}

check_formula_arg <- function(formula) {
  if (is.character(formula) && length(formula) == 1 && grepl("~", formula, fixed = TRUE)) {
    stop_arg(sprintf("the formula is a character string; convert it with as.formula(\"%s\")",
                     formula))
  }
  if (!inherits(formula, c("formula", "terms"))) {
    stop_arg(sprintf("`formula` must be a formula, not %s", describe_value(formula)))
  }
}

# The predictor columns of a model frame, one per term: matrix-valued terms
# (poly(), splines) become one column each, named as model.matrix names them.
formula_predictors <- function(mf, tt) {
  labels <- attr(tt, "term.labels")
  compound <- labels[attr(tt, "order") > 1]
  if (length(compound) > 0) {
    stop_arg(sprintf("`formula` must list plain predictors; interactions such as %s are not supported (the trees find interactions themselves)",
                     paste0("`", compound, "`", collapse = ", ")))
  }
  factors <- attr(tt, "factors")
  columns <- list()
  for (j in seq_along(labels)) {
    # Rows of the factor table are the model frame's columns, in order; the
    # frame's names are the plain ones (`my col` without backticks).
    at <- which(factors[, j] > 0)
    name <- names(mf)[at]
    value <- mf[[at]]
    if (is.matrix(value)) {
      parts <- colnames(value) %||% as.character(seq_len(ncol(value)))
      for (k in seq_len(ncol(value))) columns[[paste0(name, parts[k])]] <- value[, k]
    } else {
      columns[[name]] <- value
    }
  }
  structure(columns, class = "data.frame", row.names = .set_row_names(nrow(mf)))
}

# Rows with a missing response go the way `na_action` says (by default
# getOption("na.action"), as in lm(): na.omit drops them, with a message).
# Returns the rows kept.
rows_with_response <- function(y, na_action, response) {
  n <- NROW(y)
  missing <- if (is.null(dim(y))) is.na(y) else rowSums(is.na(y)) > 0
  if (!any(missing)) return(seq_len(n))
  na_action <- na_action %||% getOption("na.action") %||% "na.omit"
  action <- if (is.character(na_action)) get(na_action, mode = "function") else na_action
  if (!is.function(action)) {
    stop_arg(sprintf("`na.action` must be a function such as na.omit, not %s",
                     describe_value(na_action)))
  }
  # The action sees the response's missing pattern; the rows it drops are
  # recorded in its "na.action" attribute, as for any data frame.
  marker <- seq_len(n)
  marker[missing] <- NA
  kept <- tryCatch(action(data.frame(y = marker)), error = function(e) {
    stop_arg(sprintf("the response `%s` has %d missing value%s: %s", response, sum(missing),
                     if (sum(missing) > 1) "s" else "", conditionMessage(e)))
  })
  dropped <- as.integer(attr(kept, "na.action"))
  if (length(dropped) == 0) return(seq_len(n))
  message(sprintf("dropped %d row%s with a missing response `%s`", length(dropped),
                  if (length(dropped) > 1) "s" else "", response))
  setdiff(seq_len(n), dropped)
}
