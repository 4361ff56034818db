\name{summary.veltrask}
\alias{summary.veltrask}
\alias{print.veltrask}
\alias{print.summary.veltrask}
\title{Print and Summarise a Fit}
\description{
\code{print} shows the size of a fit, its levels, features and final loss;
\code{summary} adds the settings, the final loss of every level and a table
of the features with their types, numbers of levels and numbers of splits.
}
\usage{
\method{print}{veltrask}(x, ...)

\method{summary}{veltrask}(object, ...)

\method{print}{summary.veltrask}(x, ...)
}
\arguments{
  \item{x}{a fit, or its summary.}
  \item{object}{a fit made by \code{\link{veltrask}}.}
  \item{...}{unused.}
}
\value{
\code{summary} returns an object of class \code{"summary.veltrask"}; the print
methods return their argument invisibly.
}
\examples{
set.seed(1)
fit <- veltrask(eruptions ~ waiting, data = faithful, n_rounds = 30)
fit
summary(fit)
}
