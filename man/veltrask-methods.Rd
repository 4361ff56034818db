\name{veltrask-methods}
\alias{nobs.veltrask}
\alias{formula.veltrask}
\alias{fitted.veltrask}
\alias{residuals.veltrask}
\alias{coef.veltrask}
\alias{deviance.veltrask}
\title{Standard Model Generics for Fits}
\description{
\code{nobs} gives the number of training rows of a fit and \code{formula} the
formula of a fit made from one. A fit keeps its trees, not its training data,
and predicts several quantiles rather than one mean: \code{fitted},
\code{residuals}, \code{coef} and \code{deviance} therefore give an error
that names what to use instead (\code{predict} on the training data,
\code{\link{veltrask_trees}}, the loss history \code{fit$loss}).
}
\usage{
\method{nobs}{veltrask}(object, ...)

\method{formula}{veltrask}(x, ...)

\method{fitted}{veltrask}(object, ...)

\method{residuals}{veltrask}(object, ...)

\method{coef}{veltrask}(object, ...)

\method{deviance}{veltrask}(object, ...)
}
\arguments{
  \item{object, x}{a fit made by \code{\link{veltrask}}.}
  \item{...}{unused.}
}
\examples{
set.seed(1)
fit <- veltrask(eruptions ~ waiting, data = faithful, n_rounds = 20)
nobs(fit)
formula(fit)
head(predict(fit, faithful))  # the fitted quantiles
}
