\name{veltrask_importance}
\alias{veltrask_importance}
\title{Number of Splits per Feature}
\description{
Counts how often each feature is split on, over all trees of a fit.
}
\usage{
veltrask_importance(fit)
}
\arguments{
  \item{fit}{a fit made by \code{\link{veltrask}}.}
}
\value{
A data frame with columns \code{feature} and \code{splits}, every feature
included, most used first.
}
\examples{
set.seed(1)
d <- data.frame(a = runif(200), b = runif(200), noise = runif(200))
d$y <- d$a + 2 * d$b + rnorm(200, sd = 0.2)
fit <- veltrask(y ~ ., data = d, n_rounds = 40)
veltrask_importance(fit)
}
