# Feature contributions: each row's fitted quantiles split into a bias (the
# same for every row) and one amount per feature, by the exact path-dependent
# tree walk (src/boost/tree_shap.h). The native walk gives every level on the
# model's scale before the levels are put in order; here what putting them in
# order moved each level by (when `monotone`), what the fit's calibration
# moved it by (when `calibrated`) and what moving it onto the fit's support
# moved it by (a fit with point masses) are added as columns of their own, and
# everything is mapped to the response's scale and combined into the linear
# combinations of levels asked for.

bias_label <- "(bias)"

# `ptr` is the model to explain: the fit's, or a model of its first trees.
predict_contributions <- function(object, newdata, of = NULL, monotone = TRUE,
                                  ptr = model_pointer(object), calibrated = monotone) {
  monotone <- check_flag(monotone, "monotone")
  check_has_covers(object)
  weights <- contribution_weights(of, object)
  calibrated <- calibrated && monotone && !is.null(object$calibration)
  on_support <- monotone && !is.null(fit_support(object))
  x <- model_features(object, newdata)
  n <- nrow(x)
  p <- length(object$features)
  K <- length(object$targets)
  extra <- c(bias_label, if (monotone) ordering_label, if (calibrated) calibration_label,
             if (on_support) support_label)
  width <- p + length(extra)
  # The native array, a copy on the response's scale and one for the
  # combinations (8 bytes each).
  check_memory(8 * as.double(n) * width * (2 * K + ncol(weights)),
               sprintf("these contributions (%s rows, %d features, %d levels)", format_count(n),
                       p, K),
               "ask for fewer rows at a time")
  raw <- .Call(C_pgb_contributions, ptr, x)
  tr <- object$y_transform
  to_scale <- function(v) if (is.null(tr)) v else v * tr$scale
  if (width > p + 1) {
    both <- array(0, c(n, width, K))
    both[, seq_len(p + 1), ] <- raw
    raw <- both
  }
  if (!is.null(tr)) {
    raw <- raw * tr$scale
    raw[, p + 1, ] <- raw[, p + 1, ] + tr$centre
  }
  if (monotone) {
    # What putting the row's quantiles in order moved each level by: 0 where
    # they were in order, else its pooled block's mean less its raw value.
    ordered <- .Call(C_pgb_predict_quantiles, ptr, x, TRUE, NULL)
    raw[, p + 2, ] <- to_scale(ordered - .Call(C_pgb_predict, ptr, x))
  }
  if (calibrated || on_support) {
    # What the calibration moved each ordered quantile by (for a calibration
    # by shifts, one constant per level), then what moving it onto the
    # support moved it by.
    ordered <- from_model_scale(object, ordered)
    dimnames(ordered) <- list(NULL, fit_level_names(object))
    continuous <- object
    continuous$support <- NULL
    moved <- unname(predict_distribution(continuous, ordered, "quantile", finished = TRUE,
                                         calibrated = calibrated))
    if (calibrated) raw[, p + 3, ] <- moved - unname(ordered)
    if (on_support) {
      onto <- predict_distribution(object, ordered, "quantile", finished = TRUE,
                                   calibrated = calibrated)
      raw[, width, ] <- unname(plain_quantiles(onto)) - moved
    }
  }
  out <- if (is.null(of)) raw else {
    combined <- matrix(raw, n * width, K) %*% weights
    array(combined, c(n, width, ncol(weights)))
  }
  dimnames(out) <- list(row_labels(newdata), c(object$features, extra), colnames(weights))
  out
}

ordering_label <- "(ordering)"
calibration_label <- "(calibration)"
support_label <- "(support)"

# Fits saved before the trees kept their training weight per node cannot be
# split into contributions: their saved model is of the first format.
check_has_covers <- function(object) {
  version <- readBin(object$bytes[9:12], "integer", size = 4, endian = "little")
  if (identical(version, 1L) && isTRUE(object$n_trees > 0)) {
    stop_arg("this fit was made by an earlier version of veltrask, whose trees did not keep the number of training rows in each node that contributions are computed from; refit the model with this version to get contributions")
  }
}

# The K x L weights of the combinations of levels `of` asks for, their
# labels as column names. NULL: every fitted level. A numeric vector picks
# fitted levels; a character vector holds linear expressions in levels
# written q<level> ("q0.5", "q0.9 - q0.1", "(q0.1 + q0.9) / 2"); a numeric
# matrix of K rows gives the weights themselves.
contribution_weights <- function(of, object) {
  levels <- model_levels(object)
  K <- length(levels)
  if (is.null(of)) {
    return(`dimnames<-`(diag(K), list(NULL, fit_level_names(object))))
  }
  labels <- names(of)
  if (is.matrix(of)) {
    if (!is.numeric(of) || nrow(of) != K || ncol(of) == 0 || anyNA(of) || any(!is.finite(of))) {
      stop_arg(sprintf("`of` as a matrix must hold finite weights, one row per fitted level (%d), not %s",
                       K, describe_value(of)))
    }
    labels <- colnames(of) %||% sprintf("combination %d", seq_len(ncol(of)))
    return(`dimnames<-`(matrix(as.double(of), K), list(NULL, labels)))
  }
  if (is.numeric(of) && is.null(dim(of)) && length(of) > 0 && !anyNA(of)) {
    cols <- vapply(of, function(level) fitted_level_index(level, levels, format(level)), 1L)
    w <- diag(K)[, cols, drop = FALSE]
    default <- level_labels(levels[cols])
  } else if (is.character(of) && is.null(dim(of)) && length(of) > 0 && !anyNA(of)) {
    w <- vapply(of, function(text) level_combination(text, levels), numeric(K))
    w <- matrix(w, K)
    default <- trimws(of)
  } else {
    stop_arg(sprintf("`of` must be NULL, fitted levels (numbers), expressions in levels such as \"q0.9 - q0.1\", or a matrix of weights with one row per level; not %s",
                     describe_value(of)))
  }
  if (is.null(labels)) labels <- default
  labels[!nzchar(labels)] <- default[!nzchar(labels)]
  `dimnames<-`(w, list(NULL, labels))
}

fitted_level_index <- function(level, levels, shown) {
  k <- which(abs(levels - level) <= 1e-6)
  if (length(k) == 0) {
    stop_arg(sprintf("`of` refers to level %s, which the fit does not have; its levels are %s (refit with `quantiles =` to have others)",
                     shown, paste(format(levels, digits = 6), collapse = ", ")))
  }
  k[1]
}

# The weights of the levels in one expression: numbers, levels written
# q<level>, parentheses, + and -, and products and quotients by numbers.
level_combination <- function(text, levels) {
  expr <- tryCatch(str2lang(text), error = function(e) NULL)
  bad <- function(why) {
    stop_arg(sprintf("`of` must hold linear combinations of fitted levels such as \"q0.9 - q0.1\"; \"%s\" %s",
                     text, why))
  }
  if (is.null(expr)) bad("is not an expression")
  K <- length(levels)
  # Each part is its weights and a constant.
  walk <- function(e) {
    if (is.numeric(e) && length(e) == 1 && is.finite(e)) return(list(w = numeric(K), c = as.double(e)))
    if (is.name(e)) {
      name <- as.character(e)
      level <- suppressWarnings(as.numeric(sub("^q", "", name)))
      if (!grepl("^q[0-9.eE+-]+$", name) || is.na(level)) {
        bad(sprintf("names `%s`, which is not a level written as q<level> (q0.5 for the median)", name))
      }
      w <- numeric(K)
      w[fitted_level_index(level, levels, sub("^q", "", name))] <- 1
      return(list(w = w, c = 0))
    }
    if (!is.call(e)) bad("holds something other than numbers and levels")
    op <- as.character(e[[1]])
    args <- lapply(as.list(e)[-1], walk)
    constant <- function(part) all(part$w == 0)
    if (op == "(" && length(args) == 1) return(args[[1]])
    if (op %in% c("+", "-") && length(args) == 1) {
      s <- if (op == "-") -1 else 1
      return(list(w = s * args[[1]]$w, c = s * args[[1]]$c))
    }
    if (op %in% c("+", "-") && length(args) == 2) {
      s <- if (op == "-") -1 else 1
      return(list(w = args[[1]]$w + s * args[[2]]$w, c = args[[1]]$c + s * args[[2]]$c))
    }
    if (op == "*" && length(args) == 2) {
      if (constant(args[[1]])) return(list(w = args[[1]]$c * args[[2]]$w, c = args[[1]]$c * args[[2]]$c))
      if (constant(args[[2]])) return(list(w = args[[2]]$c * args[[1]]$w, c = args[[2]]$c * args[[1]]$c))
      bad("multiplies levels together")
    }
    if (op == "/" && length(args) == 2) {
      if (!constant(args[[2]]) || args[[2]]$c == 0) bad("divides by something other than a number")
      return(list(w = args[[1]]$w / args[[2]]$c, c = args[[1]]$c / args[[2]]$c))
    }
    bad(sprintf("uses `%s`; only +, -, * and / by numbers, and parentheses are allowed", op))
  }
  part <- walk(expr)
  if (part$c != 0) bad("adds a constant, which no feature explains")
  if (all(part$w == 0)) bad("has no level left in it")
  part$w
}

# The rows of `newdata` as the model's features, one column per feature named
# as in `fit$features`, in the user's units (a formula's terms evaluated):
# what contributions and partial dependence describe.
feature_frame <- function(object, newdata, arg = "newdata") {
  if (is_dataset(newdata)) {
    stop_arg(sprintf("`%s` must be a data frame or matrix here, not a binned dataset: a plot shows the features' own values",
                     arg))
  }
  x <- model_inputs(object, newdata, arg)
  features <- object$features
  if (is.matrix(x)) {
    x <- as.data.frame(x, stringsAsFactors = FALSE)
    if (!object$encoding$by_name) names(x) <- features
  }
  x <- x[features]
  names(x) <- features
  rownames(x) <- NULL
  x
}
