# Case weights. A row of weight w counts as w rows would in every sum the fit
# makes (gradients, starting and leaf quantiles, losses); rows of weight 0
# take no part. NULL means every row counts once.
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
  # The model keeps weights in single precision.
  if (any(weights > 1e30)) stop_arg(sprintf("`%s` must be at most 1e30", arg))
  if (!any(weights > 0)) stop_arg(sprintf("`%s` must give at least one row a positive weight", arg))
  weights
}

# The rows of `x` and `y` whose weight is positive, with their weights
# scaled to a mean between 0.7 and 1.5. Every rule of the fit depends only on
# the ratios of the weights; the scale would only reach the gradients, whose
# squares must stay within single precision. The factor is a power of 2, so
# the ratios stay exact (integer weights keep their proportions) and unit
# weights stay 1.
drop_unweighted <- function(x, y, weights) {
  keep <- weights > 0
  weights <- weights[keep] * 2^-round(log2(mean(weights[keep])))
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
