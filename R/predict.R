predict.veltrask <- function(object, newdata,
                             type = c("quantile", "density", "cdf", "sample", "interval", "mass",
                                      "contribution"),
                             monotone = TRUE, y = NULL, bandwidth = NULL, quantiles = NULL,
                             level = 0.9, n_draws = 1, paired = FALSE, calibrated = TRUE, ...,
                             smooth = NULL, n_trees = NULL, threads = NULL, of = NULL) {
  check_dots_empty(...)
  local_threads(threads)
  type <- check_choice(type, c("quantile", "density", "cdf", "sample", "interval", "mass",
                              "contribution"), "type")
  if (!is.null(of) && type != "contribution") {
    stop_arg("`of` is only used with `type = \"contribution\"`")
  }
  # `level` and `n_draws` have defaults, so a value given for another type
  # would otherwise be dropped without a word: the usual slip is
  # `level = 0.5` for a quantile, whose argument is `quantiles`.
  if (!missing(level) && type != "interval") {
    stop_arg(sprintf("`level` is only used with `type = \"interval\"`%s",
                     if (type == "quantile") "; quantiles at other levels are asked for with `quantiles`" else ""))
  }
  if (!missing(n_draws) && type != "sample") {
    stop_arg("`n_draws` is only used with `type = \"sample\"`")
  }
  monotone <- check_flag(monotone, "monotone")
  # The raw fitted values are uncalibrated by definition; a calibration is
  # refused with them only when asked for.
  if (!monotone && missing(calibrated)) calibrated <- FALSE
  if (missing(newdata) || is.null(newdata)) {
    stop_arg("`newdata` is required: the fit does not keep its training data")
  }
  if (type == "contribution") {
    given <- c(y = !is.null(y), bandwidth = !is.null(bandwidth), quantiles = !is.null(quantiles),
               paired = !missing(paired), smooth = !is.null(smooth))
    if (any(given)) {
      stop_arg(sprintf("`%s` is not used with `type = \"contribution\"`, which explains the fitted levels (pick levels or combinations of them with `of`)",
                       names(given)[given][1]))
    }
    calibrated <- check_flag(calibrated, "calibrated")
    # As for quantiles: the raw fitted values come uncalibrated.
    if (!monotone && !missing(calibrated) && calibrated && !is.null(object$calibration)) {
      stop_arg("`monotone = FALSE` explains the raw fitted quantiles only: it cannot be combined with a calibration (use `calibrated = FALSE`)")
    }
  }
  ptr <- model_pointer(object)
  if (!is.null(n_trees)) {
    n_trees <- check_whole(n_trees, "n_trees", 0, object$n_trees)
    # The calibration was fitted to the distribution of all the trees.
    if (n_trees < object$n_trees && isTRUE(calibrated) && !is.null(object$calibration) &&
        (monotone || type != "contribution")) {
      stop_arg(sprintf("the calibration was made for the fit's %d trees, not for its first %d: give `calibrated = FALSE` with `n_trees`",
                       object$n_trees, n_trees))
    }
    ptr <- first_trees(ptr, n_trees, object$n_trees)
  }
  if (type == "contribution") {
    return(predict_contributions(object, newdata, of = of, monotone = monotone, ptr = ptr,
                                 calibrated = monotone && calibrated))
  }
  K <- length(object$targets)
  n <- NROW(newdata)
  width <- output_width(type, K, quantiles, y, paired, n_draws)
  # Every type but draws works row by row and may go in chunks of rows;
  # draws keep one pass so that their random stream does not depend on the
  # chunk size. Paired response values go with their rows (a count that does
  # not match is reported by one pass over all rows).
  split_y <- isTRUE(paired) && length(y) == n
  whole <- type == "sample" || (isTRUE(paired) && !split_y)
  # The fitted quantiles themselves come out of the native walk finished (in
  # order and on the response's scale) and need no copy in R: one pass.
  finished <- type == "quantile" && is.null(quantiles) && is.null(bandwidth) && is.null(fit_support(object)) &&
    (is.null(smooth) || identical(smooth, 0)) && (isFALSE(calibrated) || is.null(object$calibration))
  # A calibrated distribution is taken at its calibration's levels (and
  # knots in the tails) too.
  M <- if (!isFALSE(calibrated) && !is.null(object$calibration)) {
    length(calibration_grid(object$calibration))
  } else 0
  chunk <- if (whole || finished) max(n, 1) else prediction_chunk(K, width, M)
  # Doubles per row beyond the result: the walk's leaf index, or the copies
  # a chunk makes. The features are read where they are.
  copies <- if (finished) 0.5 else chunk_copies(K, width, M)
  check_memory(8 * (n * width + min(n, chunk) * copies),
               sprintf("this prediction (%s rows, %s value%s each)", format_count(n),
                       format_count(width), if (width == 1) "" else "s"),
               if (type == "sample") {
                 "ask for fewer draws (`n_draws`) or predict fewer rows at a time"
               } else {
                 "predict fewer rows at a time, or fewer values per row (`quantiles`, `y`)"
               })
  # The features are read in place, a block of rows at a time, by the walk.
  x <- model_table(object, newdata)
  labels <- row_labels(newdata)
  one_part <- function(rows) {
    pred <- predicted_quantiles(object, x, monotone, ptr, rows)
    dimnames(pred) <- list(if (is.null(rows)) labels else labels[rows], fit_level_names(object))
    predict_distribution(object, pred, type, monotone = monotone,
                         y = if (split_y && !is.null(rows)) y[rows] else y, bandwidth = bandwidth,
                         quantiles = quantiles, level = level, n_draws = n_draws, paired = paired,
                         calibrated = calibrated, smooth = smooth, finished = TRUE)
  }
  if (x$nrow <= chunk) return(one_part(NULL))
  predict_in_chunks(one_part, x$nrow, chunk, labels)
}

# The uncalibrated fitted quantiles of the rows of `newdata`, in order and on
# the response's scale: the curve a fit's distribution is built from (with
# point masses, before they are moved onto the support).
fitted_curve <- function(object, newdata) {
  pred <- predicted_quantiles(object, model_table(object, newdata))
  dimnames(pred) <- list(row_labels(newdata), fit_level_names(object))
  pred
}

# The model of the first `n_trees` of a fit's `all` trees, sharing them.
first_trees <- function(ptr, n_trees, all) {
  if (n_trees < all) .Call(C_model_head, ptr, n_trees) else ptr
}

# The fitted quantiles of the rows of `x`, an encoded matrix or a feature
# table (all its rows, or the consecutive `rows`), on the response's scale,
# put in order first when `monotone` (pool adjacent violators, as
# isotonic_rows() does), in one native pass over the rows.
predicted_quantiles <- function(object, x, monotone = TRUE, ptr = model_pointer(object),
                                rows = NULL) {
  tr <- object$y_transform
  transform <- if (!is.null(tr)) as.double(c(tr$centre, tr$scale))
  if (is.matrix(x)) {
    return(.Call(C_pgb_predict_quantiles, ptr, x, isTRUE(monotone), transform))
  }
  span <- if (is.null(rows)) c(1, x$nrow) else c(rows[1], length(rows))
  .Call(C_pgb_predict_table, ptr, x$columns, x$index, x$offsets, x$lookups, x$nrow, span,
        isTRUE(monotone), transform)
}

# Values per row that a prediction returns (a guess where an argument is
# malformed: the checks that follow name it).
output_width <- function(type, K, quantiles, y, paired, n_draws) {
  count <- function(v, default) if (is.numeric(v) && length(v) == 1 && is.finite(v) && v >= 1) v else default
  switch(type,
    quantile = if (is.null(quantiles)) K else max(length(quantiles), 1),
    interval = 2,
    sample = count(n_draws, 1),
    if (isTRUE(paired)) 1 else max(length(y), 1))
}

# Rows predicted together: their intermediate copies (raw, ordered and
# rescaled quantiles, and the result; with M calibration levels, the shifted
# quantiles at those) stay near `chunk_bytes`.
prediction_chunk <- function(K, width, M = 0) {
  max(1024, floor(chunk_bytes / (8 * chunk_copies(K, width, M))))
}

chunk_copies <- function(K, width, M = 0) 4 * K + 3 * width + 2 * M

chunk_bytes <- 2^28

# Runs `one_part` on consecutive runs of `chunk` rows and puts the parts
# together; each row's numbers are those of a single pass. A warning that
# every part raises is given once.
predict_in_chunks <- function(one_part, n, chunk, labels) {
  starts <- seq(1, n, by = chunk)
  warnings <- character(0)
  out <- NULL
  curves <- NULL
  for (start in starts) {
    rows <- start:min(n, start + chunk - 1)
    part <- withCallingHandlers(one_part(rows), warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
    # Quantiles on a support carry their distribution, whose curves are put
    # together as the quantiles are.
    distribution <- attr(part, "distribution")
    if (!is.null(distribution)) curves <- c(curves, list(distribution$curve))
    part <- plain_quantiles(part)
    if (is.null(out)) {
      # Made in the part's type at once: a logical matrix converted would
      # stand beside its copy.
      na <- part[NA_integer_][1]
      out <- if (is.matrix(part)) matrix(na, n, ncol(part)) else rep(na, n)
      if (is.matrix(out)) dimnames(out) <- list(labels, colnames(part)) else names(out) <- labels
    }
    if (is.matrix(out)) out[rows, ] <- part else out[rows] <- part
    # The copies the part made are garbage now, as large as the next part's.
    rm(part)
    collect_garbage(n)
  }
  for (message in unique(warnings)) warning(message, call. = FALSE)
  if (!is.null(curves)) {
    distribution$curve <- do.call(rbind, curves)
    out <- support_quantiles(out, distribution)
  }
  out
}

# The encoded feature matrix of `newdata` for a fit (through its formula
# when it has one).
model_features <- function(object, newdata, arg = "newdata") {
  encode_table(model_table(object, newdata, arg), arg)
}

# The same as a feature table, read in place by the prediction.
model_table <- function(object, newdata, arg = "newdata") {
  if (is_dataset(newdata)) {
    check_dataset_encoding(newdata, object$encoding, arg)
    return(dataset_table(newdata))
  }
  feature_table(model_inputs(object, newdata, arg), object$encoding, arg)
}

# What the encoding reads for `newdata`: the predictors of a formula fit
# evaluated on it, or `newdata` itself.
model_inputs <- function(object, newdata, arg = "newdata") {
  if (is.data.frame(newdata)) check_frame_rows(newdata, names(newdata), arg)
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
    newdata <- formula_predictors(stats::model.frame(tt, plain_times(newdata),
                                                     na.action = stats::na.pass), tt)
  }
  newdata
}

row_labels <- function(newdata) {
  if (is_dataset(newdata)) return(NULL)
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
