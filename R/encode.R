# Turning R feature tables into the double matrices the native side reads:
# numeric columns as they are (NaN counted as missing, as is.na does), and
# factor, character and logical columns as 1-based level codes. The levels
# seen when fitting are kept, and new data are coded by level name.

max_levels <- 2^20

# Describes every column of `x` (a data frame or a matrix) for later encoding.
make_encoding <- function(x, arg = "x") {
  if (is.matrix(x)) {
    features <- colnames(x)
    by_name <- !is.null(features)
    if (!by_name) features <- sprintf("x%d", seq_len(ncol(x)))
    check_feature_names(features, arg)
    columns <- rep(list(list(type = "numeric", levels = NULL)), ncol(x))
    names(columns) <- features
    return(list(columns = columns, by_name = by_name))
  }
  features <- names(x)
  check_feature_names(features, arg)
  columns <- lapply(features, function(name) describe_column(x[[name]], name, arg))
  names(columns) <- features
  list(columns = columns, by_name = TRUE)
}

check_feature_names <- function(features, arg) {
  if (length(features) == 0) stop_arg(sprintf("`%s` must have at least one column", arg))
  if (anyNA(features) || any(features == "")) {
    stop_arg(sprintf("every column of `%s` must have a name", arg))
  }
  dup <- unique(features[duplicated(features)])
  if (length(dup) > 0) {
    stop_arg(sprintf("column names of `%s` must be unique; repeated: %s", arg,
                     paste0("`", dup, "`", collapse = ", ")))
  }
}

describe_column <- function(col, name, arg) {
  type <- column_type(col)
  if (is.na(type)) {
    stop_arg(sprintf("column `%s` of `%s` is %s; columns must be numeric, factor, character or logical",
                     name, arg, describe_value(col)))
  }
  levels <- switch(type,
    numeric = NULL,
    factor = levels(col),
    character = sort(unique(col[!is.na(col)]), method = "radix"),
    logical = c("FALSE", "TRUE"))
  if (length(levels) > max_levels) {
    stop_arg(sprintf("column `%s` of `%s` has %d levels; at most %d are supported", name, arg,
                     length(levels), max_levels))
  }
  list(type = type, levels = levels)
}

column_type <- function(col) {
  if (!is.null(dim(col))) return(NA_character_)
  if (is.factor(col)) return("factor")
  if (is.character(col)) return("character")
  if (is.logical(col)) return("logical")
  if (is.numeric(col) || inherits(col, c("Date", "POSIXt", "difftime"))) return("numeric")
  NA_character_
}

is_categorical <- function(column) column$type != "numeric"

# The native inputs for `x` under `encoding`: list(x = double matrix,
# categorical = integer flags, n_levels = integer counts).
encode_features <- function(x, encoding, arg = "newdata") {
  columns <- encoding$columns
  features <- names(columns)
  p <- length(features)
  if (!is.data.frame(x) && !is.matrix(x)) {
    stop_arg(sprintf("`%s` must be a data frame or a matrix, not %s", arg, describe_value(x)))
  }
  if (!encoding$by_name) {
    # Fitted on a matrix without column names: columns go by position.
    if (ncol(x) != p) {
      stop_arg(sprintf("`%s` has %d columns but the model was fitted on %d", arg, ncol(x), p))
    }
    colnames(x) <- features
  }
  categorical <- vapply(columns, is_categorical, TRUE)
  present <- colnames(x)
  missing <- setdiff(features, present)
  if (length(missing) > 0) {
    stop_arg(sprintf("`%s` lacks column%s %s used by the model", arg,
                     if (length(missing) > 1) "s" else "",
                     paste0("`", missing, "`", collapse = ", ")))
  }
  if (is.matrix(x) && is.numeric(x) && !any(categorical)) {
    out <- x[, features, drop = FALSE]
    storage.mode(out) <- "double"
  } else {
    if (is.matrix(x)) x <- as.data.frame(x, stringsAsFactors = FALSE)
    out <- matrix(NA_real_, nrow(x), p)
    for (j in seq_len(p)) out[, j] <- encode_column(x[[features[j]]], columns[[j]], features[j], arg)
  }
  out[is.nan(out)] <- NA_real_
  if (prod(dim(out)) >= 2^31) {
    stop_arg(sprintf("`%s` has %d x %d values; at most 2^31 - 1 are supported", arg, nrow(out), p))
  }
  dimnames(out) <- NULL
  list(x = out,
       categorical = as.integer(categorical),
       n_levels = as.integer(vapply(columns, function(cl) length(cl$levels), 1L)))
}

encode_column <- function(col, column, name, arg) {
  type <- column_type(col)
  if (is.na(type)) {
    stop_arg(sprintf("column `%s` of `%s` is %s; columns must be numeric, factor, character or logical",
                     name, arg, describe_value(col)))
  }
  all_missing <- all(is.na(col))
  if (column$type == "numeric") {
    if (type %in% c("factor", "character") && !all_missing) {
      stop_arg(sprintf("column `%s` of `%s` must be numeric, as when fitting, not %s", name, arg,
                       type))
    }
    if (type %in% c("factor", "character")) return(rep(NA_real_, length(col)))
    return(as.double(col))
  }
  if (type == "numeric" && !all_missing) {
    stop_arg(sprintf("column `%s` of `%s` must be a factor, character or logical column (it was %s when fitting), not numeric",
                     name, arg, column$type))
  }
  values <- as.character(col)
  codes <- match(values, column$levels)
  unseen <- unique(values[is.na(codes) & !is.na(values)])
  if (length(unseen) > 0) {
    shown <- paste0("\"", utils_head(unseen, 5), "\"", collapse = ", ")
    if (length(unseen) > 5) shown <- sprintf("%s, ... (%d in all)", shown, length(unseen))
    warning(sprintf("column `%s` of `%s` has level%s not seen when fitting (%s); treated as missing",
                    name, arg, if (length(unseen) > 1) "s" else "", shown), call. = FALSE)
  }
  as.double(codes)
}
