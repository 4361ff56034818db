predict.veltrask <- function(object, newdata,
                             type = c("quantile", "density", "cdf", "sample", "interval"),
                             monotone = TRUE, y = NULL, bandwidth = NULL, quantiles = NULL,
                             level = 0.9, n_draws = 1, paired = FALSE, calibrated = TRUE, ...,
                             smooth = NULL, threads = NULL) {
  check_dots_empty(...)
  local_threads(threads)
  type <- check_choice(type, c("quantile", "density", "cdf", "sample", "interval"), "type")
  monotone <- check_flag(monotone, "monotone")
  if (missing(newdata) || is.null(newdata)) {
    stop_arg("`newdata` is required: the fit does not keep its training data")
  }
  ptr <- model_pointer(object)
  x <- model_features(object, newdata)
  pred <- .Call(C_pgb_predict, ptr, x)
  dimnames(pred) <- list(row_labels(newdata), fit_level_names(object))
  predict_distribution(object, pred, type, monotone = monotone, y = y, bandwidth = bandwidth,
                       quantiles = quantiles, level = level, n_draws = n_draws, paired = paired,
                       calibrated = calibrated, smooth = smooth)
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
