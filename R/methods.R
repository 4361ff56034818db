# The generics R users reach for on a model. A fit keeps no training data
# (only its trees), so the ones that would need the training rows say what to
# use instead rather than return NULL.

nobs.veltrask <- function(object, ...) object$n_obs

formula.veltrask <- function(x, ...) {
  if (is.null(x$terms)) {
    stop_arg("this fit was made from a matrix or data frame, not a formula; its features are in `fit$features`")
  }
  stats::formula(x$terms)
}

fitted.veltrask <- function(object, ...) {
  stop_arg("a veltrask fit does not keep its training data; use predict(fit, newdata = <training data>) for the fitted quantiles")
}

residuals.veltrask <- function(object, ...) {
  stop_arg("a veltrask fit does not keep its training data, and a fit of several quantiles has no single residual; use y - predict(fit, newdata = <training data>)")
}

coef.veltrask <- function(object, ...) {
  stop_arg("a tree model has no coefficients; see veltrask_trees(fit) for its trees and veltrask_importance(fit) for its features")
}

deviance.veltrask <- function(object, ...) {
  stop_arg("a veltrask fit has no deviance; `fit$loss` holds the mean pinball loss of every level after every tree, and summary(fit) the final one")
}
