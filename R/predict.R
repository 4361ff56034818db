predict.veltrask <- function(object, newdata, type = c("quantile", "density"), monotone = TRUE,
                             y = NULL, bandwidth = NULL, ...) {
  check_dots_empty(...)
  type <- check_choice(type, c("quantile", "density"), "type")
  monotone <- check_flag(monotone, "monotone")
  if (missing(newdata) || is.null(newdata)) {
    stop_arg("`newdata` is required: the fit does not keep its training data")
  }
  ptr <- model_pointer(object)
  x <- model_features(object, newdata)
  pred <- .Call(C_pgb_predict, ptr, x)
  dimnames(pred) <- list(row_labels(newdata), level_names(length(object$targets)))
  if (type == "quantile") {
    if (!is.null(y)) stop_arg("`y` is only used with `type = \"density\"`")
    if (!is.null(bandwidth)) stop_arg("`bandwidth` is only used with `type = \"density\"`")
    return(from_model_scale(object, if (monotone) isotonic_rows(pred) else pred))
  }
  if (!isTRUE(monotone)) {
    stop_arg("`monotone = FALSE` cannot be used with `type = \"density\"`: densities need non-decreasing quantiles")
  }
  conditional_density(object, isotonic_rows(pred), y, bandwidth)
}

conditional_density <- function(object, pred, y, bandwidth) {
  if (length(object$targets) < 2) {
    stop_arg("densities need at least two quantile levels; refit with `n_quantiles` of 2 or more")
  }
  if (is.null(y)) stop_arg("`y` (the response values at which to evaluate the densities) is required")
  if (!is.numeric(y) || !is.null(dim(y))) {
    stop_arg(sprintf("`y` must be a numeric vector, not %s", describe_value(y)))
  }
  if (any(!is.finite(y))) stop_arg("`y` must contain finite numbers only (no NA, NaN or Inf)")
  bandwidth <- bandwidth %||% object$bandwidth
  if (is.null(bandwidth)) {
    stop_arg("`bandwidth` is required: this fit has no cross-validated bandwidth (fit with `cv = veltrask_cv(...)` to get one)")
  }
  bandwidth <- check_number(bandwidth, "bandwidth", 0, Inf, min_open = TRUE)
  # Densities are computed on the model's scale (where `pred` is) and divided
  # by the scale, so that they integrate to one over the user's y.
  dens <- .Call(predict_cde_pgb_cpp, unname(pred), object$targets,
                to_model_scale(object, as.double(y)), spread_to_model_scale(object, bandwidth))
  dens <- density_from_model_scale(object, dens)
  dimnames(dens) <- list(rownames(pred), NULL)
  dens
}

# The encoded feature matrix of `newdata` for a fit (through its formula
# when it has one).
model_features <- function(object, newdata, arg = "newdata") {
  if (!is.null(object$terms)) {
    if (!is.data.frame(newdata)) {
      stop_arg(sprintf("`%s` must be a data frame for a fit made from a formula, not %s; convert it with as.data.frame()",
                       arg, describe_value(newdata)))
    }
    tt <- stats::delete.response(object$terms)
    missing_vars <- setdiff(object$predictor_variables, names(newdata))
    if (length(missing_vars) > 0) {
      stop_arg(sprintf("`%s` lacks column%s %s used by the model", arg,
                       if (length(missing_vars) > 1) "s" else "",
                       paste0("`", missing_vars, "`", collapse = ", ")))
    }
    newdata <- formula_predictors(stats::model.frame(tt, newdata, na.action = stats::na.pass), tt)
  }
  encode_features(newdata, object$encoding, arg)$x
}

row_labels <- function(newdata) {
  if (is.data.frame(newdata)) row.names(newdata) else rownames(newdata)
}

# Pool adjacent violators on every row whose quantiles cross; rows already in
# order are returned untouched.
isotonic_rows <- function(pred) {
  k <- ncol(pred)
  if (k < 2 || nrow(pred) == 0) return(pred)
  crossing <- which(rowSums(pred[, -1, drop = FALSE] < pred[, -k, drop = FALSE]) > 0)
  for (i in crossing) pred[i, ] <- pool_adjacent(pred[i, ])
  pred
}

pool_adjacent <- function(v) {
  means <- numeric(length(v))
  counts <- integer(length(v))
  top <- 0L
  for (value in v) {
    top <- top + 1L
    means[top] <- value
    counts[top] <- 1L
    while (top > 1L && means[top - 1L] > means[top]) {
      c1 <- counts[top - 1L]
      c2 <- counts[top]
      means[top - 1L] <- (c1 * means[top - 1L] + c2 * means[top]) / (c1 + c2)
      counts[top - 1L] <- c1 + c2
      top <- top - 1L
    }
  }
  rep(means[seq_len(top)], counts[seq_len(top)])
}
