# Contributions handed to shapviz, so that its plots (importance, beeswarm,
# dependence, waterfall, force) work from a fit. Registered as a method of
# shapviz::shapviz() when shapviz is loaded (NAMESPACE); shapviz is only
# suggested.
# The values are the features' exact contributions to the raw levels, the
# baseline the bias: shapviz's sums are the levels before ordering, which are
# the predicted quantiles wherever a row's levels do not cross.
shapviz.veltrask <- function(object, X_pred, X = NULL, of = NULL, ...) {
  check_dots_empty(...)
  if (missing(X_pred)) stop_arg("`X_pred` (the rows to explain) is required")
  ct <- predict(object, X_pred, type = "contribution", of = of, monotone = FALSE)
  X <- X %||% feature_frame(object, X_pred, "X_pred")
  if (!is.data.frame(X) || nrow(X) != dim(ct)[1]) {
    stop_arg(sprintf("`X` must be a data frame of the %d rows of `X_pred`, not %s", dim(ct)[1],
                     describe_value(X)))
  }
  p <- length(object$features)
  features <- dimnames(ct)[[2]][seq_len(p)]
  missing_features <- setdiff(features, names(X))
  if (length(missing_features) > 0) {
    stop_arg(sprintf("`X` lacks column%s %s", if (length(missing_features) > 1) "s" else "",
                     paste0("`", missing_features, "`", collapse = ", ")))
  }
  X <- X[features]
  one <- function(l) {
    S <- matrix(ct[, seq_len(p), l], dim(ct)[1], p, dimnames = list(NULL, features))
    shapviz::shapviz(S, X = X, baseline = ct[1, p + 1, l])
  }
  L <- dim(ct)[3]
  if (L == 1) return(one(1))
  shapviz::mshapviz(stats::setNames(lapply(seq_len(L), one), dimnames(ct)[[3]]))
}
