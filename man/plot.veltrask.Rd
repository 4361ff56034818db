\name{plot.veltrask}
\alias{plot.veltrask}
\title{Plot the Loss History of a Fit}
\description{
Draws the mean pinball loss of every quantile level after every tree.
}
\usage{
\method{plot}{veltrask}(x, ...)
}
\arguments{
  \item{x}{a fit made by \code{\link{veltrask}}.}
  \item{...}{further graphical parameters passed to \code{matplot}; they
    override the plot's own (such as \code{main}, \code{xlab}, \code{col},
    \code{type}).}
}
\value{\code{x}, invisibly.}
\examples{
set.seed(1)
fit <- veltrask(eruptions ~ waiting, data = faithful, n_rounds = 60)
plot(fit)
}
