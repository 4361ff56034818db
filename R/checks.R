# Argument checks. Every message names the argument and says what is wrong;
# errors carry no call, since the call would only show the internal helper.

stop_arg <- function(...) stop(..., call. = FALSE)

# What a wrong argument was, in words: its kind and its size, or its value.
describe_value <- function(x) {
  if (is.null(x)) return("NULL")
  cls <- class(x)[1]
  if (is.data.frame(x)) {
    return(sprintf("a data frame with %s and %s", count_of(nrow(x), "row"), count_of(ncol(x), "column")))
  }
  if (is.array(x)) {
    kind <- with_article(if (is.double(x)) "numeric" else typeof(x))
    if (length(dim(x)) == 2) {
      return(sprintf("%s matrix with %s and %s", kind, count_of(nrow(x), "row"),
                     count_of(ncol(x), "column")))
    }
    return(sprintf("%s array with dimensions %s", kind, paste(dim(x), collapse = " x ")))
  }
  if (is.factor(x) && length(x) != 1) return(sprintf("a factor of length %d", length(x)))
  if (is.atomic(x) && length(x) != 1) {
    return(sprintf("%s vector of length %d", with_article(cls), length(x)))
  }
  if (is.atomic(x)) return(sprintf("%s (%s)", format(x), cls))
  sprintf("an object of class %s", cls)
}

with_article <- function(word) paste(if (grepl("^[aeiouAEIOU]", word)) "an" else "a", word)

count_of <- function(n, noun) sprintf("%d %s%s", n, noun, if (n == 1) "" else "s")

check_whole <- function(x, name, min = -Inf, max = Inf) {
  if (!is.numeric(x) || length(x) != 1 || is.na(x)) {
    stop_arg(sprintf("`%s` must be a single whole number, not %s", name, describe_value(x)))
  }
  if (!is.finite(x) || x != round(x)) {
    stop_arg(sprintf("`%s` must be a whole number, not %s", name, format(x)))
  }
  if (x < min || x > max) stop_arg(range_message(name, x, min, max))
  as.integer(x)
}

check_number <- function(x, name, min = -Inf, max = Inf, min_open = FALSE) {
  if (!is.numeric(x) || length(x) != 1 || is.na(x)) {
    stop_arg(sprintf("`%s` must be a single number, not %s", name, describe_value(x)))
  }
  if (!is.finite(x)) stop_arg(sprintf("`%s` must be finite, not %s", name, format(x)))
  if (x < min || x > max || (min_open && x == min)) {
    stop_arg(range_message(name, x, min, max, min_open))
  }
  as.double(x)
}

range_message <- function(name, x, min, max, min_open = FALSE) {
  lower <- if (min_open) sprintf("greater than %s", format(min)) else sprintf("at least %s", format(min))
  bound <- if (is.finite(min) && is.finite(max)) {
    sprintf("%s and at most %s", lower, format(max))
  } else if (is.finite(min)) {
    lower
  } else {
    sprintf("at most %s", format(max))
  }
  sprintf("`%s` must be %s, not %s", name, bound, format(x))
}

check_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1 || is.na(x)) {
    stop_arg(sprintf("`%s` must be TRUE or FALSE, not %s", name, describe_value(x)))
  }
  x
}

check_dots_empty <- function(...) {
  dots <- list(...)
  if (length(dots) == 0) return(invisible())
  names <- names(dots)
  if (is.null(names)) names <- rep("", length(dots))
  # Names other packages give a setting point to ours, when the caller has it.
  known <- tryCatch(names(formals(sys.function(-1))), error = function(e) character(0))
  ours <- argument_synonyms[names]
  hint <- ifelse(!is.na(ours) & ours %in% known, sprintf(" (did you mean `%s`?)", ours), "")
  shown <- ifelse(names == "", sprintf("an unnamed argument (%s)", vapply(dots, describe_value, "")),
                  sprintf("`%s`%s", names, hint))
  stop_arg(sprintf("unknown argument%s: %s", if (length(dots) > 1) "s" else "",
                   paste(shown, collapse = ", ")))
}

# What other boosting, forest and tidymodels functions call our arguments.
argument_synonyms <- c(
  ntrees = "n_rounds", n_trees = "n_rounds", trees = "n_rounds", nrounds = "n_rounds",
  num_trees = "n_rounds", num.trees = "n_rounds", n.trees = "n_rounds",
  num_iterations = "n_rounds", num_boost_round = "n_rounds",
  eta = "learning_rate", shrinkage = "learning_rate", learn_rate = "learning_rate",
  lr = "learning_rate",
  max.depth = "max_depth", tree_depth = "max_depth", interaction.depth = "max_depth",
  min_n = "min_node_size", min.node.size = "min_node_size", nodesize = "min_node_size",
  n.minobsinnode = "min_node_size", min_data_in_leaf = "min_node_size",
  subsample = "sample_fraction", sample_size = "sample_fraction",
  sample.fraction = "sample_fraction", bag.fraction = "sample_fraction",
  bagging_fraction = "sample_fraction",
  probs = "quantiles", tau = "quantiles", taus = "quantiles", alpha = "quantiles",
  quantile_levels = "quantiles",
  max_bin = "max_bins", early_stopping_rounds = "patience", stop_iter = "patience",
  colsample_bytree = "feature_fraction", colsample = "feature_fraction",
  monotone = "monotone_constraints", monotonicity = "monotone_constraints",
  nthread = "threads", num_threads = "threads", num.threads = "threads",
  nfold = "folds", nfolds = "folds", n_folds = "folds", v = "folds",
  new_data = "newdata", weight = "weights", case_weights = "weights")

# Slips that would otherwise meet a puzzling message: the arguments of a
# formula call given in another order or form, and arguments of the other
# function. Runs before any argument in `...` is evaluated.
check_common_slips <- function(x, y, dots, fun) {
  if (is.character(x) && length(x) == 1 && grepl("~", x, fixed = TRUE)) {
    stop_arg(sprintf("the formula is a character string; convert it: %s(as.formula(\"%s\"), data = ...)",
                     fun, x))
  }
  if (inherits(y, "formula")) {
    stop_arg(sprintf("the formula must come first: %s(%s, data = <data frame>) (with a pipe: data |> %s(%s, data = _))",
                     fun, deparse1(y), fun, deparse1(y)))
  }
  # The response named as a column of `x`, as some packages take it.
  if (is.character(y) && length(y) == 1 && is.data.frame(x) && y %in% names(x)) {
    stop_arg(sprintf("`y` must hold the responses, not name a column; with a formula: %s(%s ~ ., data = <data frame>)",
                     fun, deparse1(as.name(y), backtick = TRUE)))
  }
  if (fun == "veltrask" && "folds" %in% dots) {
    stop_arg("`folds` belongs to veltrask_cv(): cross-validate with `cv <- veltrask_cv(..., folds = )`, then fit with `veltrask(..., cv = cv)`")
  }
}

# Positions for messages: the first few, then a count.
show_positions <- function(i) {
  shown <- paste(utils_head(i, 5), collapse = ", ")
  if (length(i) > 5) shown <- sprintf("%s, ... (%d in all)", shown, length(i))
  shown
}

utils_head <- function(x, n) x[seq_len(min(n, length(x)))]

`%||%` <- function(a, b) if (is.null(a)) b else a

# A response vector: numeric, one value per row, finite.
check_response <- function(y, name, n) {
  if (is.factor(y) || !is.numeric(y)) {
    stop_arg(sprintf("`%s` must be a numeric vector, not %s", name, describe_value(y)))
  }
  if (!is.null(dim(y)) && !(length(dim(y)) == 2 && ncol(y) == 1)) {
    stop_arg(sprintf("`%s` must be a vector (or a one-column matrix), not %s", name, describe_value(y)))
  }
  y <- as.double(y)
  if (length(y) != n) {
    stop_arg(sprintf("`%s` has %d values but the features have %d rows", name, length(y), n))
  }
  # The common case is judged from two numbers, without a copy of y.
  if (anyNA(y)) {
    missing <- which(is.na(y))
    stop_arg(sprintf("`%s` must not contain missing values (NA or NaN at %s %s)", name,
                     if (length(missing) > 1) "positions" else "position", show_positions(missing)))
  }
  span <- if (length(y) > 0) range(y) else c(0, 0)
  if (!all(is.finite(span))) {
    infinite <- which(!is.finite(y))
    stop_arg(sprintf("`%s` must be finite (infinite at %s %s)", name,
                     if (length(infinite) > 1) "positions" else "position", show_positions(infinite)))
  }
  # The model works in single precision.
  if (max(abs(span)) > 3.4028234663852886e38) {
    huge <- which(abs(y) > 3.4028234663852886e38)
    stop_arg(sprintf("`%s` must stay within the single-precision range (about 3.4e38); too large at %s %s",
                     name, if (length(huge) > 1) "positions" else "position", show_positions(huge)))
  }
  y
}

# Rows a tree is grown on, as the training computes it: the rows left out
# are round((1 - fraction) * n), halves away from zero, in single precision.
check_inbag_rows <- function(settings, n, where = "") {
  held_out <- floor((1 - float_value(settings$sample_fraction)) * n + 0.5)
  if (n < 1 || held_out >= n) {
    stop_arg(sprintf("`sample_fraction` (%s) leaves no row to grow a tree on out of %d training row%s%s",
                     format(settings$sample_fraction), n, if (n == 1) "" else "s", where))
  }
}

# A node splits only when it holds twice `min_node_size` rows. When each tree
# is grown on fewer, every tree is a single leaf and the fit ignores the
# features, which nothing else would tell the user.
warn_no_split <- function(settings, n, where = "") {
  inbag <- n - floor((1 - float_value(settings$sample_fraction)) * n + 0.5)
  if (settings$max_depth > 0 && settings$n_rounds > 0 && inbag < 2 * settings$min_node_size) {
    warning(sprintf("no tree can split: each is grown on %d rows%s, fewer than twice `min_node_size` (%s), so the fit ignores the features; lower `min_node_size` to %d or less",
                    inbag, where, format(settings$min_node_size), max(1, inbag %/% 2)),
            call. = FALSE)
  }
}

# The nearest single-precision value, as the native side stores settings.
float_value <- function(x) {
  readBin(writeBin(as.double(x), raw(), size = 4), "double", size = 4, n = length(x))
}

# A whole number of rows, or Inf (NULL) for every sampled row.
check_leaf_budget <- function(x) {
  if (is.null(x) || (is.numeric(x) && length(x) == 1 && isTRUE(x == Inf))) return(Inf)
  check_whole(x, "leaf_budget", 1, .Machine$integer.max)
}

# Fitted levels: NULL (the grid k / (K + 1)), or a vector in (0, 1) whose
# levels stay distinct in the single precision the model keeps levels in,
# returned sorted (the model's levels, and every matrix of quantiles, ascend).
check_fit_levels <- function(x, name, max_n) {
  if (is.null(x)) return(NULL)
  if (!is.numeric(x) || !is.null(dim(x)) || length(x) == 0) {
    stop_arg(sprintf("`%s` must be NULL or a numeric vector of levels, not %s", name, describe_value(x)))
  }
  if (anyNA(x)) stop_arg(sprintf("`%s` must not contain missing values (NA at %s)", name,
                                 show_positions(which(is.na(x)))))
  if (length(x) > max_n) {
    stop_arg(sprintf("`%s` must hold at most %d levels, not %d", name, max_n, length(x)))
  }
  x <- as.double(x)
  stored <- float_value(x)
  outside <- which(!(stored > 0 & stored < 1))
  if (length(outside) > 0) {
    stop_arg(sprintf("`%s` must be strictly between 0 and 1 (in single precision); %s is not", name,
                     format(x[outside[1]], digits = 15)))
  }
  x <- sort(x)
  stored <- sort(stored)
  if (length(x) > 1) {
    bad <- which(diff(stored) <= 0)
    if (length(bad) > 0) {
      i <- bad[1]
      stop_arg(sprintf("`%s` must not repeat a level: %s and %s are the same level%s", name,
                       format(x[i], digits = 15), format(x[i + 1], digits = 15),
                       if (x[i] != x[i + 1]) " in single precision" else ""))
    }
  }
  x
}

# Monotone constraints as given: NULL, or one direction per feature, by
# position or by name: 1 or "increasing", -1 or "decreasing", 0 or "none".
# Returns an integer vector with the names given; the features are matched
# once they are known (resolve_monotone()).
check_monotone_constraints <- function(x) {
  if (is.null(x)) return(NULL)
  name <- "monotone_constraints"
  words <- c(increasing = 1L, decreasing = -1L, none = 0L)
  if (is.character(x) && is.null(dim(x)) && length(x) > 0 && !anyNA(x) && all(x %in% names(words))) {
    return(stats::setNames(unname(words[x]), names(x)))
  }
  if (!is.numeric(x) || !is.null(dim(x)) || length(x) == 0 || anyNA(x) ||
      !all(x %in% c(-1, 0, 1))) {
    stop_arg(sprintf("`%s` must be NULL or one direction per feature: 1 or \"increasing\", -1 or \"decreasing\", 0 or \"none\" (named by feature, or one per feature in order), not %s",
                     name, if (is.numeric(x) && length(x) > 0 && !anyNA(x)) {
                       paste0("a vector holding ", format(x[!x %in% c(-1, 0, 1)][1]))
                     } else describe_value(x)))
  }
  stats::setNames(as.integer(x), names(x))
}

# The constraints of a fit on features encoded by `encoding`: the features
# constrained, by name in feature order, with their directions (NULL for
# none). Named constraints must name features; unnamed ones give one per
# feature. Only numeric and ordered features have an order to follow.
resolve_monotone <- function(x, encoding) {
  if (is.null(x)) return(NULL)
  features <- names(encoding$columns)
  name <- "monotone_constraints"
  if (is.null(names(x))) {
    if (length(x) != length(features)) {
      stop_arg(sprintf("`%s` holds %d directions but there are %d features: give one per feature, or name the features constrained (such as c(%s = 1))",
                       name, length(x), length(features), features[1]))
    }
    names(x) <- features
  }
  given <- names(x)
  if (anyNA(given) || any(given == "")) stop_arg(sprintf("`%s` must name every direction, or none", name))
  repeated <- unique(given[duplicated(given)])
  if (length(repeated) > 0) {
    stop_arg(sprintf("`%s` names %s more than once", name, feature_list(repeated)))
  }
  unknown <- setdiff(given, features)
  if (length(unknown) > 0) {
    stop_arg(sprintf("`%s` names %s, which %s not among the features (%s)", name,
                     feature_list(unknown), if (length(unknown) > 1) "are" else "is",
                     feature_list(features)))
  }
  out <- x[features[features %in% given[x != 0]]]
  unordered <- names(out)[vapply(encoding$columns[names(out)], is_categorical, TRUE)]
  if (length(unordered) > 0) {
    stop_arg(sprintf("`%s` constrains %s, which %s categorical: constraints need numeric or ordered features",
                     name, feature_list(unordered), if (length(unordered) > 1) "are" else "is"))
  }
  if (length(out) == 0) NULL else out
}

# One direction per feature in order for the native side (0 where free).
monotone_directions <- function(constraints, features) {
  out <- integer(length(features))
  out[match(names(constraints), features)] <- constraints
  out
}

# Exact sums count the rows of each of a level's two gradient values; case
# weights would give every row a value of its own.
check_exact_sums <- function(settings, weights) {
  if (isTRUE(settings$exact_sums) && !is.null(weights)) {
    stop_arg("`exact_sums = TRUE` works without case weights only: drop `weights`, or set `exact_sums = FALSE`")
  }
}

native_params <- function(settings, features = NULL) {
  params <- .Call(C_pgb_params, settings$n_quantiles, settings$n_rounds, settings$patience,
                  settings$max_depth, settings$min_node_size, settings$learning_rate,
                  settings$sample_fraction, settings$max_bins)
  budget <- settings$leaf_budget %||% settings$max_bins
  if (!identical(budget, settings$max_bins)) {
    # 0 asks the core for every sampled row.
    params <- .Call(C_pgb_params_leaf_budget, params, if (is.infinite(budget)) 0L else budget)
  }
  if (!is.null(settings$quantiles)) params <- .Call(C_pgb_params_levels, params, settings$quantiles)
  smoothing <- settings$category_smoothing %||% 0
  if (smoothing > 0) params <- .Call(C_pgb_params_category_smoothing, params, smoothing)
  tolerance <- settings$tolerance %||% 0
  if (tolerance > 0) params <- .Call(C_pgb_params_tolerance, params, tolerance)
  fraction <- settings$feature_fraction %||% 1
  if (fraction < 1) params <- .Call(C_pgb_params_feature_fraction, params, fraction)
  if (isTRUE(settings$exact_sums)) params <- .Call(C_pgb_params_exact_sums, params)
  if (!is.null(settings$monotone_constraints)) {
    params <- .Call(C_pgb_params_monotone, params,
                    monotone_directions(settings$monotone_constraints, features))
  }
  params
}

check_choice <- function(x, choices, name) {
  if (identical(x, choices)) return(choices[1])
  if (!is.character(x) || length(x) != 1 || is.na(x) || !x %in% choices) {
    stop_arg(sprintf("`%s` must be one of %s, not %s", name,
                     paste0("\"", choices, "\"", collapse = ", "), describe_value(x)))
  }
  x
}

# Seconds before the progress line of a fit or search appears, or NA for
# none: NULL shows it in interactive sessions once a run has taken 5 seconds,
# TRUE from the first round anywhere, FALSE never.
progress_delay <- function(verbose) {
  if (is.null(verbose)) return(if (interactive()) 5 else NA_real_)
  if (check_flag(verbose, "verbose")) 0 else NA_real_
}

# Seconds between progress lines, or 0 for one line redrawn in place with
# carriage returns. Only a console redraws: a terminal, or the console of a
# front end (RStudio, the Windows and macOS GUIs). Output to a log file or a
# pipe would keep every redraw, so there a new line comes every few seconds.
progress_every <- function(tty = isatty(stderr()), console = interactive() &&
                             (nzchar(Sys.getenv("RSTUDIO")) || .Platform$GUI %in% c("Rgui", "AQUA"))) {
  if (tty || console) 0 else progress_line_seconds
}

progress_line_seconds <- 5
