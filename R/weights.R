# Case weights. A row of weight w counts as w rows would in every sum the fit
# makes (gradients, starting and leaf quantiles, losses); rows of weight 0
# take no part. NULL means every row counts once.
#
# Only the ratios of weights matter, so every check hands on one canonical
# form of them: NULL when all are equal (equal weights are no weights), else
# the weights divided by the smallest positive one and scaled by a power of 2
# to a mean between 0.7 and 1.5. The division is correctly rounded, so weights
# c * w whose products c * w_i are exact in double (any power of 2; whole
# weights times a whole number) give the very quotients w gives; a power of 2
# then changes no digit. Products that round (0.1 * w) may differ from w's
# quotients in the last bit, and can then move the fit where that bit decides
# a tie.
check_weights <- function(weights, n, arg = "weights") {
  if (is.null(weights)) return(NULL)
  if (!is.numeric(weights) || length(dim(weights)) > 1) {
    stop_arg(sprintf("`%s` must be NULL or a numeric vector of case weights, not %s", arg,
                     describe_value(weights)))
  }
  if (length(weights) != n) {
    stop_arg(sprintf("`%s` must hold one weight per row (%d), not %d", arg, n, length(weights)))
  }
  weights <- as.double(weights)
  bad <- which(!is.finite(weights) | weights < 0)
  if (length(bad) > 0) {
    stop_arg(sprintf("`%s` must be finite and non-negative (not at %s %s)", arg,
                     if (length(bad) > 1) "positions" else "position", show_positions(bad)))
  }
  if (!any(weights > 0)) stop_arg(sprintf("`%s` must give at least one row a positive weight", arg))
  if (all(weights == weights[1])) return(NULL)
  lightest <- which.min(replace(weights, weights == 0, Inf))
  low <- weights[lightest]
  high <- max(weights)
  # The model keeps weights in single precision and sums them with the rest:
  # a row lighter than this share of the heaviest would count as nothing (or
  # as 0 exactly, once the mean is near 1).
  ratio <- high / low
  if (ratio > max_weight_ratio) {
    stop_arg(sprintf("`%s` must not differ by more than a factor of %s: the largest (%s) is %s times the smallest positive one (%s, at position %d); the model keeps weights in single precision, where so light a row would count as nothing. Give such rows weight 0 or raise their weights",
                     arg, format(max_weight_ratio), format(high, digits = 4),
                     if (is.finite(ratio)) format(ratio, digits = 3) else "more than 1e308",
                     format(low, digits = 4), lightest))
  }
  relative <- weights / low
  relative * 2^-round(log2(mean(relative)))
}

max_weight_ratio <- 1e30

# The rows of `x` and `y` whose weight is positive, with their weights in the
# canonical form above; NULL weights when the rows kept all weigh the same.
drop_unweighted <- function(x, y, weights) {
  keep <- weights > 0
  weights <- weights[keep]
  weights <- if (all(weights == weights[1])) NULL else weights * 2^-round(log2(mean(weights)))
  if (all(keep)) return(list(x = x, y = y, weights = weights))
  list(x = if (length(dim(x)) == 2) x[keep, , drop = FALSE] else x[keep],
       y = if (length(dim(y)) == 2) y[keep, , drop = FALSE] else y[keep],
       weights = weights)
}

# A data-matrix handle carrying case weights (the same handle without).
weighted_data <- function(ptr, weights) {
  if (is.null(weights)) ptr else .Call(C_data_weights, ptr, weights)
}

# Mean of `x` under case weights (the plain mean without).
weighted_mean <- function(x, weights) {
  if (is.null(weights)) return(mean(x))
  # Rows of weight 0 take no part: an infinite value there would make 0 * Inf.
  used <- weights > 0
  sum(x[used] * weights[used]) / sum(weights)
}

# The weights of `formula`'s rows as lm() takes them: an expression evaluated
# in `data` (a column name), or a string naming a column of `data`.
formula_weights <- function(expr, data, env) {
  weights <- tryCatch(eval(expr, data, env), error = function(e) {
    stop_arg(sprintf("cannot evaluate `weights`: %s", conditionMessage(e)))
  })
  if (is.character(weights) && length(weights) == 1 && is.data.frame(data)) {
    if (!weights %in% names(data)) {
      stop_arg(sprintf("`weights` names no column of `data`: \"%s\"", weights))
    }
    weights <- data[[weights]]
  }
  weights
}

# The column of `data` that a formula's `weights` named (bare or as a
# string), or NULL when they came from elsewhere.
weight_column <- function(expr, data) {
  name <- if (is.name(expr)) as.character(expr) else if (is.character(expr) && length(expr) == 1) expr
  if (!is.null(name) && is.data.frame(data) && name %in% names(data)) name
}

# Column means under case weights.
weighted_col_means <- function(m, weights) {
  if (is.null(weights)) return(colMeans(m))
  used <- weights > 0
  colSums(m[used, , drop = FALSE] * weights[used]) / sum(weights)
}
