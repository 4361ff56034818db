# A binned dataset: the features of a table kept as compactly as every fit
# of them needs (see src/data/dataset_column.h), with the responses, the case
# weights and the encoding that prediction needs, so that the data frame it
# came from may be dropped. veltrask(), veltrask_cv(), veltrask_calibrate()
# and predict() take it where they take features, and give exactly what
# they give for the data frame it came from: the same encoding, the same
# values as the trees read them. Fits and folds read it where it is, through
# their rows.

veltrask_dataset <- function(x, ...) UseMethod("veltrask_dataset")

veltrask_dataset.default <- function(x, y = NULL, ..., weights = NULL, reference = NULL) {
  check_dots_empty(...)
  check_common_slips(x, y, character(0), "veltrask_dataset")
  if (is_dataset(x)) stop_arg("`x` is already a binned dataset")
  check_features_arg(x, "x")
  ref <- dataset_reference(reference)
  if (!is.null(ref$terms)) {
    # Rows for a formula fit: its predictors (and, unless given, its response)
    # from the formula, as predict() and veltrask_calibrate() take them.
    if (!is.data.frame(x)) {
      stop_arg(sprintf("`x` must be a data frame for a `reference` made from a formula, not %s",
                       describe_value(x)))
    }
    if (is.null(y) && all(all.vars(ref$terms[[2]]) %in% names(x))) {
      y <- frame_response(stats::model.frame(ref$terms, plain_times(x),
                                          na.action = stats::na.pass))
    }
    tt <- stats::delete.response(ref$terms)
    x <- formula_predictors(stats::model.frame(tt, plain_times(x), na.action = stats::na.pass), tt)
  }
  make_dataset(x, y, weights, ref)
}

veltrask_dataset.formula <- function(formula, data = NULL, subset = NULL, na.action = NULL, ...,
                                     weights = NULL, reference = NULL) {
  check_dots_empty(...)
  rows <- eval(substitute(subset), data, parent.frame())
  w <- formula_weights(substitute(weights), data, parent.frame())
  if (!is.null(w) && is.data.frame(data)) w <- check_weights(w, nrow(data))
  frame <- formula_frame(formula, data, "data", subset = rows, na_action = na.action, weights = w)
  ds <- make_dataset(frame$x, frame$y, frame$weights, dataset_reference(reference))
  ds$terms <- frame$terms
  ds$response <- frame$response
  ds$predictor_variables <- intersect(frame$variables,
                                      all.vars(stats::delete.response(frame$terms)))
  ds
}

# The dataset of features `x`, responses `y` (or NULL) and case weights, with
# the encoding of `ref` (a reference's, or NULL to learn it from `x`). Rows of
# weight 0 are left out and the weights scaled as veltrask() does, before the
# encoding is learnt, so that the dataset fits as veltrask(x, y, weights =)
# does.
make_dataset <- function(x, y, weights, ref) {
  n_given <- NROW(x)
  weights <- check_weights(weights, n_given)
  if (!is.null(weights)) {
    if (!is.null(y) && NROW(y) != n_given) check_response(y, "y", n_given)
    kept <- drop_unweighted(x, y, weights)
    x <- kept$x
    y <- kept$y
    weights <- kept$weights
  }
  x <- as_feature_table(x, "x")
  encoding <- ref$encoding %||% make_encoding(x, "x")
  table <- feature_table(x, encoding, "x")
  n <- table$nrow
  if (!is.null(y)) y <- check_response(y, "y", n)
  if (n == 0) stop_arg("`x` must have at least one row")
  check_dataset_memory(n, table$categorical, table$n_levels)
  # One column at a time from the caller's columns: only one column's scratch
  # exists beside the dataset at any time.
  columns <- lapply(seq_along(table$categorical), function(j) {
    levels <- if (table$categorical[j] != 0L) max(1L, table$n_levels[j]) else 0L
    .Call(C_dataset_column, table$columns, table$index, table$offsets, table$lookups, n, j, levels)
  })
  names(columns) <- names(encoding$columns)
  structure(list(
    columns = columns,
    nrow = n,
    categorical = table$categorical,
    n_levels = table$n_levels,
    encoding = encoding,
    y = y,
    weights = weights,
    n_given = n_given,
    terms = ref$terms,
    response = ref$response %||% "y",
    predictor_variables = ref$predictor_variables
  ), class = "veltrask_dataset")
}

is_dataset <- function(x) inherits(x, "veltrask_dataset")

# What a `reference` (a binned dataset or a fit) lends a new dataset: its
# encoding, and a formula fit's terms. NULL: nothing.
dataset_reference <- function(reference) {
  if (is.null(reference)) return(list())
  if (is_dataset(reference) || inherits(reference, "veltrask")) {
    return(list(encoding = reference$encoding, terms = reference$terms,
                response = reference$response,
                predictor_variables = reference$predictor_variables))
  }
  stop_arg(sprintf("`reference` must be NULL, a binned dataset or a veltrask fit, not %s",
                   describe_value(reference)))
}

# A dataset given where rows of a fit's features are wanted must code them as
# the fit does.
check_dataset_encoding <- function(ds, encoding, arg) {
  if (!identical(ds$encoding, encoding)) {
    stop_arg(sprintf("`%s` is a binned dataset with an encoding of its own; make it with `reference =` the training dataset or the fit, so that its columns are coded as the fit's",
                     arg))
  }
}

# The dataset as the feature table the native routines read
# (bridge/column_table.h): its columns are already coded.
dataset_table <- function(ds) {
  p <- length(ds$columns)
  list(columns = unname(ds$columns), index = NULL, offsets = rep(NA_real_, p),
       lookups = vector("list", p), nrow = ds$nrow, categorical = ds$categorical,
       n_levels = ds$n_levels)
}

# The training input a fit or a search takes, as encode_training() gives it.
dataset_training <- function(ds) {
  if (is.null(ds$y)) {
    stop_arg("the binned dataset holds no responses: make it with `y` (or with a formula) to fit on it")
  }
  list(encoding = ds$encoding, table = dataset_table(ds), y = ds$y, n = ds$nrow)
}

dim.veltrask_dataset <- function(x) c(x$nrow, length(x$columns))

dimnames.veltrask_dataset <- function(x) list(NULL, names(x$columns))

# Rows `i` of a dataset (columns are not taken apart).
`[.veltrask_dataset` <- function(x, i, j, ..., drop = FALSE) {
  if (!missing(j)) stop_arg("a binned dataset is subset by rows only: ds[rows, ]")
  if (missing(i)) return(x)
  rows <- seq_len(x$nrow)[i]
  if (anyNA(rows)) stop_arg("the rows picked from a binned dataset must exist")
  x$columns <- lapply(x$columns, function(column) {
    width <- length(column$codes) %/% x$nrow
    at <- rep((rows - 1) * width, each = width) + seq_len(width)
    column$codes <- column$codes[at]
    column
  })
  x$nrow <- length(rows)
  if (!is.null(x$y)) x$y <- x$y[rows]
  if (!is.null(x$weights)) x$weights <- x$weights[rows]
  x$n_given <- length(rows)
  x
}

print.veltrask_dataset <- function(x, ...) {
  bytes <- sum(vapply(x$columns, function(column) {
    as.double(length(column$codes)) + length(column$distinct)
  }, 0))
  kinds <- table(factor(vapply(x$columns, function(column) column$kind, 0L), levels = 1:6,
                        labels = c("1-byte ranks", "2-byte ranks", "4-byte values",
                                   "1-byte levels", "2-byte levels", "4-byte levels")))
  kinds <- kinds[kinds > 0]
  cat("veltrask binned dataset: ", format_count(x$nrow), " rows, ", length(x$columns),
      " features (", paste(sprintf("%d in %s", kinds, names(kinds)), collapse = ", "), "), ",
      format_bytes(bytes), "\n", sep = "")
  cat("  responses: ", if (is.null(x$y)) "none" else x$response,
      if (!is.null(x$weights)) "; with case weights", "\n", sep = "")
  invisible(x)
}
