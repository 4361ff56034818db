\name{plot.veltrask}
\alias{plot.veltrask}
\alias{plot.veltrask_cv}
\title{Plot the Loss History of a Fit or the Curve of a Cross-Validation}
\description{
For a fit, draws the mean pinball loss of every quantile level after every
tree. For a \code{\link{veltrask_cv}} result, draws the held-out score of
every round, with the chosen number of trees marked.
}
\usage{
\method{plot}{veltrask}(x, ...)

\method{plot}{veltrask_cv}(x, ...)
}
\arguments{
  \item{x}{a fit made by \code{\link{veltrask}}, or a
    \code{\link{veltrask_cv}} result.}
  \item{...}{further graphical parameters passed to \code{matplot}; they
    override the plot's own (such as \code{main}, \code{xlab}, \code{col},
    \code{type}).}
}
\value{\code{x}, invisibly.}
\examples{
set.seed(1)
fit <- veltrask(eruptions ~ waiting, data = faithful, n_rounds = 60)
plot(fit)
cv <- veltrask_cv(eruptions ~ waiting, data = faithful, folds = 3, n_rounds = 60)
plot(cv)
}
