print.veltrask <- function(x, ...) {
  line <- function(...) cat(paste(c(...), collapse = " "), "\n", sep = "")
  # Labels padded to the longest, "calibrated:", so every value starts in one column.
  field <- function(label, ...) line(formatC(paste0("  ", label, ":"), width = -13), ...)
  k <- length(x$targets)
  # The depth is shown because its default follows the number of rows.
  depth <- x$settings$max_depth
  line("veltrask fit:", x$n_trees, if (x$n_trees == 1) "tree" else "trees",
       if (is.numeric(depth) && length(depth) == 1) paste("of depth", depth), "predicting",
       k, if (k == 1) "quantile level of" else "quantile levels of", x$response)
  field("levels", fit_level_names(x))
  field("features", feature_summary(x))
  constraints <- x$settings$monotone_constraints
  if (length(constraints) > 0) {
    field("monotone", paste0(names(constraints), " (",
                             ifelse(constraints > 0, "increasing", "decreasing"), ")",
                             collapse = ", "))
  }
  held_out <- loss_rows(x) == "held-out"
  field("rows", paste0(x$n_obs, " training",
                       if (held_out) paste0(" (", x$stopping$n_holdout, " of them held out)")
                       else if (x$n_valid > 0) paste0(", ", x$n_valid, " validation")))
  why <- describe_stopping(x$stopping, x$n_trees, x$settings)
  if (!is.null(why)) field("trees", x$n_trees, "kept:", why)
  if (isTRUE(x$n_trees > 0)) {
    last <- last_loss(x)
    if (is.null(last)) {
      field("loss", "not shown: the fit's `loss` does not hold a column per tree")
    } else {
      field("loss", format(sum(last), digits = 4), "(summed over levels,",
            paste0(loss_rows(x), " rows)"))
    }
  }
  # A single level has no distribution, so no tails.
  if (!is.null(x$tail_index) && k > 1) field("tails", tails_line(x))
  if (!is.null(fit_support(x))) field("support", support_line(x$support))
  if (!is.null(x$bandwidth)) {
    field("bandwidth", format(x$bandwidth, digits = 4),
          "(cross-validated; predict() smooths by it only when given `bandwidth`)")
  }
  if (!is.null(x$calibration)) {
    field("calibrated", calibration_line(x$calibration))
  } else if (!is.null(x$calibrate_note)) {
    field("calibrated", x$calibrate_note)
  }
  invisible(x)
}

# The tail indices, and for a side left exponential because too few training
# rows lay beyond its end level, that it was not estimated.
tails_line <- function(x) {
  beyond <- x$tail_beyond
  few <- if (is.numeric(beyond) && length(beyond) == 2) beyond < tail_min_rows else c(FALSE, FALSE)
  count <- function(i) format(round(beyond[[i]], 1))
  if (all(few)) {
    return(sprintf("exponential: too few training rows beyond the end levels to estimate an index (%s below, %s above; %d needed)",
                   count(1), count(2), tail_min_rows))
  }
  side <- function(i, name) {
    paste0(format(x$tail_index[[i]], digits = 3), " (", name,
           if (few[i]) sprintf("; not estimated, %s rows beyond", count(i)), ")")
  }
  paste0("index ", side(1, "lower"), ", ", side(2, "upper"), "; 0 is exponential")
}

# The rows `fit$loss` was measured on: the held-out part of the training rows
# when early stopping held some out and did not grow the trees again on all.
loss_rows <- function(x) {
  if (identical(x$stopping$method, "holdout") && !isTRUE(x$stopping$refit)) return("held-out")
  if (isTRUE(x$n_valid > 0)) "validation" else "training"
}

# The loss of every level after the last kept tree; NULL when there is no
# tree, or when the fit's `loss` was altered and does not hold that column.
last_loss <- function(x) {
  loss <- x$loss
  n <- x$n_trees
  if (!is.matrix(loss) || !is.numeric(loss) || !is.numeric(n) || length(n) != 1 || is.na(n) ||
      n < 1 || n > ncol(loss)) {
    return(NULL)
  }
  loss[, n]
}

feature_summary <- function(x) {
  types <- vapply(x$encoding$columns, function(cl) cl$type, "")
  # Ordered factors go to the trees as their level numbers, not as categories.
  n_ordered <- sum(types == "ordered")
  n_cat <- sum(!types %in% c("numeric", "ordered"))
  sprintf("%d (%d numeric, %s%d categorical)", length(types), sum(types == "numeric"),
          if (n_ordered > 0) sprintf("%d ordered, ", n_ordered) else "", n_cat)
}

summary.veltrask <- function(object, ...) {
  columns <- object$encoding$columns
  importance <- veltrask_importance(object)
  features <- data.frame(
    feature = object$features,
    type = vapply(columns, function(cl) cl$type, ""),
    levels = vapply(columns, function(cl) length(cl$levels), 1L),
    splits = importance$splits[match(object$features, importance$feature)],
    row.names = NULL, stringsAsFactors = FALSE)
  final_loss <- last_loss(object) %||%
    stats::setNames(rep(NA_real_, length(object$targets)), rownames(object$loss))
  structure(list(call = object$call, settings = object$settings, n_trees = object$n_trees,
                 n_obs = object$n_obs, n_valid = object$n_valid, features = features,
                 final_loss = final_loss, loss_rows = loss_rows(object), bandwidth = object$bandwidth, cv = object$cv,
                 calibration = object$calibration),
            class = "summary.veltrask")
}

print.summary.veltrask <- function(x, ...) {
  cat("Call:\n")
  print(x$call)
  print_settings(x$settings)
  cat("\nTrees:", x$n_trees, "  training rows:", x$n_obs)
  if (x$n_valid > 0) cat("  validation rows:", x$n_valid)
  cat("\n")
  if (!is.null(x$cv)) {
    cat("Cross-validated (", x$cv$score, ", ", length(unique(x$cv$folds)), " folds): ",
        x$cv$n_trees, " trees", sep = "")
    if (!is.null(x$bandwidth)) cat(", bandwidth", format(x$bandwidth, digits = 4))
    cat("\n")
  } else if (!is.null(x$bandwidth)) {
    cat("Bandwidth:", format(x$bandwidth, digits = 4), "\n")
  }
  if (!is.null(x$calibration)) {
    cat("Calibrated:", calibration_line(x$calibration), "\n")
    print(x$calibration)
  }
  cat("\nFinal mean pinball loss by level (", x$loss_rows %||% if (x$n_valid > 0) "validation" else "training",
      " rows):\n", sep = "")
  print(signif(x$final_loss, 4))
  cat("\nFeatures:\n")
  print(x$features, row.names = FALSE)
  invisible(x)
}

veltrask_trees <- function(fit) {
  ptr <- model_pointer(fit, "fit")
  nodes <- .Call(C_model_trees, ptr)
  inner <- !is.na(nodes$feature)
  columns <- fit$encoding$columns
  categories <- rep(list(character(0)), length(nodes$tree))
  for (i in which(inner & nodes$categorical %in% TRUE)) {
    levels <- columns[[nodes$feature[i]]]$levels
    codes <- nodes$categories[[i]]
    categories[[i]] <- ifelse(codes <= length(levels), levels[pmin(codes, length(levels))],
                              as.character(codes))
  }
  # Thresholds in the units of the user's columns, leaf values in the units of y.
  offsets <- vapply(columns, function(cl) cl$offset %||% 0, 0)
  threshold <- nodes$threshold
  shifted <- inner & !(nodes$categorical %in% TRUE)
  threshold[shifted] <- threshold[shifted] + offsets[nodes$feature[shifted]]
  values <- lapply(nodes$leaf_values, function(v) spread_from_model_scale(fit, v))
  header <- model_header(fit$bytes)
  structure(data.frame(
    tree = nodes$tree,
    node = nodes$node,
    leaf = !inner,
    feature = fit$features[nodes$feature],
    threshold = threshold,
    categories = I(categories),
    missing = ifelse(inner, ifelse(nodes$na_left, "left", "right"), NA_character_),
    left = nodes$left,
    right = nodes$right,
    weight = nodes$leaf_weight,
    values = I(values),
    cover = nodes$cover,
    stringsAsFactors = FALSE),
    base = stats::setNames(from_model_scale(fit, header$base), fit_level_names(fit)),
    learning_rate = header$learning_rate)
}

# The starting quantiles and the learning rate as the saved model holds them:
# after the 8-byte magic, version, K, p (4 bytes each), the learning rate
# (float), the tree count, the count of starting values, then those values
# (floats), all little-endian.
model_header <- function(bytes) {
  float_at <- function(from, n = 1) {
    readBin(bytes[from:(from + 4 * n - 1)], "double", size = 4, n = n, endian = "little")
  }
  int_at <- function(from) readBin(bytes[from:(from + 3)], "integer", size = 4, endian = "little")
  n_base <- int_at(29)
  list(learning_rate = float_at(21), base = if (n_base > 0) float_at(33, n_base) else double(0))
}

veltrask_importance <- function(fit, newdata = NULL, y = NULL) {
  ptr <- model_pointer(fit, "fit")
  feature <- .Call(C_model_trees, ptr)$feature
  splits <- tabulate(feature[!is.na(feature)], nbins = length(fit$features))
  out <- data.frame(feature = fit$features, splits = splits, stringsAsFactors = FALSE)
  if (is.null(newdata)) {
    if (!is.null(y)) stop_arg("`y` needs `newdata`: the rows whose responses it holds")
    out <- out[order(-out$splits, seq_along(splits)), , drop = FALSE]
  } else {
    out$permutation <- permutation_importance(fit, ptr, newdata, y)
    out <- out[order(-out$permutation, seq_along(splits)), , drop = FALSE]
  }
  rownames(out) <- NULL
  out
}

# How much the pinball loss (summed over the levels, averaged over the rows)
# grows when one feature's values are shuffled among the rows of `newdata`:
# near 0 for a feature the predictions do not depend on, whatever its splits.
permutation_importance <- function(fit, ptr, newdata, y) {
  if (is.null(y) && is_dataset(newdata)) y <- newdata$y
  if (is.null(y)) {
    if (is.null(fit$terms) || !is.data.frame(newdata) || !fit$response %in% names(newdata)) {
      stop_arg("`y` (the responses of the rows of `newdata`) is required, unless `newdata` is a data frame holding the response of a formula fit")
    }
    y <- newdata[[fit$response]]
  }
  x <- model_features(fit, newdata)
  y <- check_response(y, "y", nrow(x))
  if (nrow(x) < 2) stop_arg("`newdata` must have at least 2 rows to permute")
  loss <- function(x) {
    q <- predicted_quantiles(fit, x, ptr = ptr)
    sum(vapply(seq_along(fit$targets), function(k) {
      mean(pinball(y - q[, k], fit$targets[k]))
    }, 0))
  }
  base <- loss(x)
  vapply(seq_len(ncol(x)), function(j) {
    shuffled <- x
    shuffled[, j] <- x[sample.int(nrow(x)), j]
    loss(shuffled) - base
  }, 0)
}

pinball <- function(residual, level) residual * (level - (residual < 0))

print.veltrask_cv <- function(x, ...) {
  field <- function(label, ...) {
    cat(formatC(paste0("  ", label, ":"), width = -15), " ", paste0(...), "\n", sep = "")
  }
  cat("veltrask cross-validation: ", length(unique(x$folds)), " folds, ", x$n_obs, " rows, score ",
      x$score, "\n", sep = "")
  field("trees chosen", x$n_trees, " of at most ", x$settings$n_rounds)
  stop <- describe_cv_stop(x)
  if (!is.null(stop)) field("stopped", stop)
  if (!is.null(x$bandwidth)) {
    field("bandwidth", format(x$bandwidth, digits = 4), " (searched in [",
          format(x$bandwidth_range[1], digits = 3), ", ", format(x$bandwidth_range[2], digits = 3), "])")
  }
  invisible(x)
}

summary.veltrask_cv <- function(object, ...) {
  fold_sizes <- tabulate(object$folds)
  structure(list(call = object$call, settings = object$settings, score = object$score,
                 n_trees = object$n_trees, bandwidth = object$bandwidth,
                 bandwidth_range = object$bandwidth_range, fold_sizes = fold_sizes,
                 n_obs = object$n_obs),
            class = "summary.veltrask_cv")
}

print.summary.veltrask_cv <- function(x, ...) {
  cat("Call:\n")
  print(x$call)
  print_settings(x$settings)
  cat("\nFolds: ", length(x$fold_sizes), " (rows per fold: ", paste(x$fold_sizes, collapse = " "),
      ")\nScore: ", x$score, "\nTrees chosen: ", x$n_trees, " of at most ", x$settings$n_rounds,
      "\n", sep = "")
  if (!is.null(x$bandwidth)) {
    cat("Bandwidth: ", format(x$bandwidth, digits = 4), " (searched in [",
        format(x$bandwidth_range[1], digits = 3), ", ", format(x$bandwidth_range[2], digits = 3),
        "])\n", sep = "")
  } else {
    cat("Bandwidth: none\n")
  }
  invisible(x)
}

print_settings <- function(settings) {
  # Levels are shown only when given, as the vector they are.
  settings <- settings[!vapply(settings, is.null, TRUE)]
  values <- vapply(settings, function(v) {
    shown <- vapply(v, format, "")
    # Named settings (monotone constraints) show their names.
    if (!is.null(names(v))) shown <- paste(names(v), "=", shown)
    if (length(v) == 1 && is.null(names(v))) shown else paste0("c(", paste(shown, collapse = ", "), ")")
  }, "")
  shown <- paste(names(settings), "=", values)
  cat("\nSettings: ", paste(strwrap(paste(shown, collapse = ", "), width = 70, exdent = 10),
                            collapse = "\n"), "\n", sep = "")
}
