\name{veltrask_importance}
\alias{veltrask_importance}
\title{Feature Importance: Split Counts and Permutation Importance}
\description{
Counts how often each feature is split on, over all trees of a fit, and,
given data with responses, measures how much worse the predictions get when
the feature's values are shuffled (permutation importance).
}
\usage{
veltrask_importance(fit, newdata = NULL, y = NULL)
}
\arguments{
  \item{fit}{a fit made by \code{\link{veltrask}}.}
  \item{newdata}{optional data (as for \code{\link{predict.veltrask}}) on
    which to measure permutation importance; preferably rows not used for
    fitting.}
  \item{y}{the responses of the rows of \code{newdata}. For a formula fit it
    may be left \code{NULL} when \code{newdata} holds the response column.}
}
\details{
Split counts say how often the trees used a feature, not how much the
predictions depend on it: a noise feature can gather many splits, each of
little use. The permutation importance of a feature is the increase of the
pinball loss (summed over the levels, averaged over the rows of
\code{newdata}) when that feature's values are permuted among the rows, all
other features unchanged: close to 0 (possibly slightly negative) for a
feature the predictions do not depend on. The permutation uses R's random
numbers: call \code{set.seed} first to repeat it.
}
\value{
A data frame with columns \code{feature} and \code{splits} and, with
\code{newdata}, \code{permutation}; every feature included, the most used
(or, with \code{newdata}, the most important) first.
}
\examples{
set.seed(1)
d <- data.frame(a = runif(200), b = runif(200), noise = runif(200))
d$y <- d$a + 2 * d$b + rnorm(200, sd = 0.2)
fit <- veltrask(y ~ ., data = d, n_rounds = 40)
veltrask_importance(fit)
new <- data.frame(a = runif(200), b = runif(200), noise = runif(200))
new$y <- new$a + 2 * new$b + rnorm(200, sd = 0.2)
veltrask_importance(fit, new)
}
