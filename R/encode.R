# Turning R feature tables into the double matrices the native side reads:
# numeric columns shifted by a stored offset (NaN counted as missing, as is.na
# does), ordered factors as numeric level codes, and factor, character and
# logical columns as 1-based categorical codes. The levels seen when fitting
# are kept, and new data are coded by level name.
#
# The trees split single-precision values: a time in seconds near 1.7e9 is
# held only to about 128 s. Subtracting the middle of the column's range first,
# in double, keeps the differences that matter. Date, POSIXct and difftime columns
# remember their class, so that new data on another time scale are refused
# rather than silently misread.

max_levels <- 2^20

# Describes every column of `x` (a data frame or a matrix) for later encoding.
make_encoding <- function(x, arg = "x") {
  if (is.matrix(x)) {
    features <- colnames(x)
    by_name <- !is.null(features)
    if (!by_name) features <- sprintf("x%d", seq_len(ncol(x)))
    check_feature_names(features, arg)
    # Each column's range in one native pass, without copying the columns.
    spans <- .Call(C_finite_ranges, x)
    columns <- lapply(seq_len(ncol(x)), function(j) {
      span <- spans[, j]
      span_column(if (anyNA(span)) numeric(0) else span)
    })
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
  if (type == "numeric") {
    check_difftime_units(col, name, arg)
    return(numeric_column(col))
  }
  levels <- switch(type,
    factor = ,
    ordered = levels(col),
    character = sort(unique(col[!is.na(col)]), method = "radix"),
    logical = c("FALSE", "TRUE"))
  if (length(levels) > max_levels) {
    stop_arg(sprintf("column `%s` of `%s` has %d levels; at most %d are supported", name, arg,
                     length(levels), max_levels))
  }
  list(type = type, levels = levels)
}

# A numeric column: its offset (the middle of the range of its finite
# values, 0 if none; one pass, and no value is further from it than half the
# range) and, for times and durations, its class.
numeric_column <- function(col) {
  span_column(finite_range(as.double(col)), time_class(col),
              if (inherits(col, "difftime")) units(col))
}

span_column <- function(span, class = NULL, units = NULL) {
  offset <- if (length(span) > 0) span[1] / 2 + span[2] / 2 else 0
  list(type = "numeric", levels = NULL, offset = offset, class = class, units = units)
}

# The smallest and largest finite value (none: numeric(0)). min() and max()
# skip NA and NaN without copying the column; only a column that holds an
# infinity is filtered first.
finite_range <- function(values) {
  if (length(values) == 0 || all_na(values)) return(numeric(0))
  span <- c(min(values, na.rm = TRUE), max(values, na.rm = TRUE))
  if (all(is.finite(span))) return(span)
  values <- values[is.finite(values)]
  if (length(values) > 0) range(values) else numeric(0)
}

# A duration converts between units only when it has units R knows; without
# them it would stop R's conversion cryptically or become NA unnoticed.
difftime_units <- c("secs", "mins", "hours", "days", "weeks")

check_difftime_units <- function(col, name, arg) {
  if (!inherits(col, "difftime")) return(invisible())
  units <- attr(col, "units")
  if (!is.character(units) || length(units) != 1 || !units %in% difftime_units) {
    given <- if (is.null(units)) "none" else if (is.character(units) && length(units) == 1) {
      sprintf("\"%s\"", units)
    } else {
      describe_value(units)
    }
    stop_arg(sprintf("column `%s` of `%s` is a difftime without valid units (%s); set them first, e.g. units(%s$%s) <- \"secs\" (one of %s)",
                     name, arg, given, arg, name, paste0("\"", difftime_units, "\"", collapse = ", ")))
  }
}

time_class <- function(col) {
  if (inherits(col, "Date")) return("Date")
  if (inherits(col, "POSIXt")) return("POSIXct")
  if (inherits(col, "difftime")) return("difftime")
  NULL
}

column_type <- function(col) {
  if (!is.null(dim(col))) return(NA_character_)
  if (is.ordered(col)) return("ordered")
  if (is.factor(col)) return("factor")
  if (is.character(col)) return("character")
  if (is.logical(col)) return("logical")
  if (is.numeric(col) || inherits(col, c("Date", "POSIXt", "difftime"))) return("numeric")
  NA_character_
}

# Ordered factors are ordinal: their codes go to the trees as numbers, so
# splits respect the order.
is_categorical <- function(column) !column$type %in% c("numeric", "ordered")

# The native inputs for `x` under `encoding`: list(x = double matrix,
# categorical = integer flags, n_levels = integer counts).
encode_features <- function(x, encoding, arg = "newdata") {
  table <- feature_table(x, encoding, arg)
  list(x = encode_table(table, arg), categorical = table$categorical, n_levels = table$n_levels)
}

# The double matrix the trees read, filled natively (a column per thread):
# every column's offset is taken off in double and a NaN becomes NA, as R
# would do it.
encode_table <- function(table, arg = "newdata") {
  .Call(C_encode_columns, table$columns, table$index, table$offsets, table$lookups, table$nrow)
}

# `x` checked and described column by column for the native encoding,
# without the matrix itself: list(columns = the columns or a double matrix,
# index = the matrix's columns or NULL, offsets, lookups, nrow, categorical,
# n_levels). A prediction reads such a table in place.
feature_table <- function(x, encoding, arg = "newdata") {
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
    # Columns named as the model's features but elsewhere would be read as
    # the feature of their position.
    given <- colnames(x)
    moved <- which(!is.na(given) & given %in% features & given != features)
    if (length(moved) > 0) {
      j <- moved[1]
      stop_arg(sprintf("column %d of `%s` is named `%s`, the name of the model's feature %d, but the model was fitted on a matrix without column names and takes columns by position; put them in its order (%s) or remove the names",
                       j, arg, given[j], match(given[j], features), feature_list(features)))
    }
  }
  if (is.data.frame(x)) check_frame_rows(x, features, arg)
  categorical <- vapply(columns, is_categorical, TRUE)
  present <- if (encoding$by_name) colnames(x) else features
  missing <- setdiff(features, present)
  if (length(missing) > 0) {
    stop_arg(sprintf("`%s` lacks column%s %s used by the model", arg,
                     if (length(missing) > 1) "s" else "",
                     paste0("`", missing, "`", collapse = ", ")))
  }
  # Plain numbers (no dates or times) in a numeric matrix go column by column.
  plain <- vapply(columns, function(cl) cl$type == "numeric" && is.null(cl$class), TRUE)
  no_lookups <- vector("list", p)
  table <- if (is.matrix(x) && is.numeric(x) && all(plain)) {
    if (!is.double(x)) storage.mode(x) <- "double"
    offsets <- vapply(columns, function(cl) cl$offset %||% 0, 0)
    # Columns go unshifted when no offset is set (NA: none).
    if (!any(offsets != 0)) offsets[] <- NA_real_
    index <- if (encoding$by_name) match(features, colnames(x)) else seq_len(p)
    list(columns = x, index = as.integer(index), offsets = offsets, lookups = no_lookups)
  } else {
    if (is.matrix(x)) x <- as.data.frame(x, stringsAsFactors = FALSE)
    if (!encoding$by_name) names(x) <- features
    parts <- lapply(seq_len(p), function(j) {
      encode_column(x[[features[j]]], columns[[j]], features[j], arg)
    })
    list(columns = lapply(parts, `[[`, "values"), index = NULL,
         offsets = vapply(parts, function(part) part$offset %||% NA_real_, 0),
         lookups = lapply(parts, `[[`, "lookup"))
  }
  c(table, list(nrow = nrow(x), categorical = as.integer(categorical),
                n_levels = as.integer(ifelse(categorical,
                                             vapply(columns, function(cl) length(cl$levels), 1L), 0L))))
}

# A data frame whose row names were replaced by a vector of another length
# says it has rows its columns do not hold.
check_frame_rows <- function(x, features, arg) {
  n <- nrow(x)
  used <- intersect(features, names(x))
  rows <- vapply(used, function(name) NROW(x[[name]]), 1)
  wrong <- which(rows != n)
  if (length(wrong) > 0) {
    j <- wrong[1]
    stop_arg(sprintf("`%s` is a malformed data frame: its row names say %d row%s, but column `%s` holds %d values",
                     arg, n, if (n == 1) "" else "s", used[j], rows[j]))
  }
}

encode_column <- function(col, column, name, arg) {
  type <- column_type(col)
  if (is.na(type)) {
    stop_arg(sprintf("column `%s` of `%s` is %s; columns must be numeric, factor, character or logical",
                     name, arg, describe_value(col)))
  }
  all_missing <- all_na(col)
  text_like <- type %in% c("factor", "ordered", "character")
  if (column$type == "numeric") {
    if (text_like && !all_missing) {
      # A date read as text is the common case: name the class it needs.
      fitted <- column$class %||% "numeric"
      stop_arg(sprintf("column `%s` of `%s` must be %s, as when fitting, not %s%s", name, arg,
                       if (fitted == "numeric") "numeric" else fitted, type,
                       if (fitted == "Date") "; convert it with as.Date()"
                       else if (fitted == "POSIXct") "; convert it with as.POSIXct()" else ""))
    }
    if (text_like) return(list(values = rep(NA_real_, length(col))))
    # TRUE and FALSE are categories, not the numbers 1 and 0 (all-missing
    # columns are logical too, and stay missing).
    if (type == "logical" && !all_missing) {
      stop_arg(sprintf("column `%s` of `%s` must be numeric, as when fitting, not logical; convert it with as.numeric() if TRUE and FALSE stand for 1 and 0",
                       name, arg))
    }
    return(numeric_values(col, column, name, arg))
  }
  if (type == "numeric" && !all_missing) {
    stop_arg(sprintf("column `%s` of `%s` must be a factor, character or logical column (it was %s when fitting), not numeric",
                     name, arg, column$type))
  }
  if (is.factor(col) && !anyNA(column$levels)) {
    # A factor is coded through its levels: the same codes as by the name of
    # every value, for the price of one look-up per level.
    lookup <- match(levels(col), column$levels)
    codes <- as.integer(col)
    unseen_level <- which(is.na(lookup) & !is.na(levels(col)))
    unseen <- if (length(unseen_level) > 0) levels(col)[unique(codes[codes %in% unseen_level])]
    warn_unseen(unseen, name, arg)
    return(list(values = codes, lookup = lookup))
  }
  values <- as.character(col)
  codes <- match(values, column$levels)
  warn_unseen(unique(values[is.na(codes) & !is.na(values)]), name, arg)
  list(values = as.double(codes))
}

warn_unseen <- function(unseen, name, arg) {
  if (length(unseen) > 0) {
    shown <- paste0("\"", utils_head(unseen, 5), "\"", collapse = ", ")
    if (length(unseen) > 5) shown <- sprintf("%s, ... (%d in all)", shown, length(unseen))
    warning(sprintf("column `%s` of `%s` has level%s not seen when fitting (%s); treated as missing",
                    name, arg, if (length(unseen) > 1) "s" else "", shown), call. = FALSE)
  }
}

# all(is.na(col)) without a pass over a column whose first value is known.
all_na <- function(col) length(col) == 0 || (is.na(col[1]) && all(is.na(col)))

# A numeric column as doubles, and the offset (taken off natively, in
# double) that puts it on the scale the model was fitted on, after checking
# that it measures what the fitted column measured. Fits made by 0.1.0 have
# no offset and no class: their columns go as they are.
numeric_values <- function(col, column, name, arg) {
  if (is.null(column$offset)) return(list(values = as.double(col)))
  fitted <- column$class %||% "numeric"
  given <- time_class(col) %||% "numeric"
  if (!all_na(col)) {
    if (given != fitted) {
      stop_arg(sprintf("column `%s` of `%s` is %s, but the model was fitted on %s; convert it first",
                       name, arg, class_label(given), class_label(fitted)))
    }
    # Durations in other units convert exactly, as R converts them.
    if (fitted == "difftime") {
      check_difftime_units(col, name, arg)
      if (!identical(units(col), column$units)) units(col) <- column$units
    }
    if (inherits(col, "POSIXlt")) col <- as.POSIXct(col)
  }
  # Integers are read where they are: the native side takes the offset off
  # each as as.double(col) - offset would, without a copy of the column.
  if (is.integer(col)) return(list(values = col, offset = column$offset))
  list(values = as.double(col), offset = column$offset)
}

class_label <- function(class) if (class == "numeric") "a plain number" else class

# Learns the encoding of every training column and describes the columns for
# the native side, which reads them where they are (no matrix is made);
# checks the response against them.
encode_training <- function(x, y) {
  x <- as_feature_table(x, "x")
  encoding <- make_encoding(x, "x")
  table <- feature_table(x, encoding, "x")
  n <- table$nrow
  y <- check_response(y, "y", n)
  if (n == 0) stop_arg("`x` must have at least one row")
  list(encoding = encoding, table = table, y = y, n = n)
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
