\name{veltrask_pinball}
\alias{veltrask_pinball}
\alias{veltrask_crps}
\alias{veltrask_log_score}
\alias{veltrask_coverage}
\title{Scores of Predicted Distributions}
\description{
Score predicted quantiles, distributions and intervals against observed
responses. They take the predictions of veltrask or of any other model as
plain matrices. Every score is negatively oriented: smaller is better.
}
\usage{
veltrask_pinball(pred, y, quantiles = NULL)
veltrask_crps(pred, y, quantiles = NULL, bandwidth = NULL, average = TRUE)
veltrask_log_score(pred, y, bandwidth, quantiles = NULL, average = TRUE)
veltrask_coverage(interval, y)
}
\arguments{
  \item{pred}{a numeric matrix of predicted quantiles: one row per observed
    response, one column per level, as \code{predict(type = "quantile")}
    returns.}
  \item{y}{the observed responses, one per row.}
  \item{quantiles}{the increasing levels of the columns of \code{pred}; by
    default read from its column names (\code{"10\%"} is 0.1).}
  \item{bandwidth}{the scale \eqn{h > 0} of the Laplace smoothing of the
    predicted distribution (see \code{\link{predict.veltrask}}).}
  \item{average}{if \code{TRUE}, the mean over rows; otherwise one score per
    row.}
  \item{interval}{a numeric matrix of two columns, lower and upper bounds, as
    \code{predict(type = "interval")} returns.}
}
\details{
The pinball loss of quantile \eqn{q} at level \eqn{\tau} for response
\eqn{y} is \eqn{(y - q)(\tau - [y < q])}.

The CRPS is \eqn{\int (F(z) - [z \ge y])^2\,dz}. Without a bandwidth it is
computed from the quantiles alone as \eqn{\frac{2}{K}\sum_k} of the pinball
losses (the CRPS is twice the pinball loss integrated over all levels; this
is its average over the given levels). With a bandwidth, \eqn{F} is the
smoothed distribution of \code{\link{predict.veltrask}} and the integral is
taken by the trapezoid rule on 1001 points each side of \eqn{y}, over 20
bandwidths beyond the lowest and highest of \eqn{y} and the quantiles.

The log score is \eqn{-\log f(y)}, with \eqn{f} the smoothed density.

Rows of \code{pred} that cross are made non-decreasing (pool adjacent
violators) before the CRPS with a bandwidth and the log score.
}
\value{
\code{veltrask_pinball}: the mean loss at every level and their mean
(\code{"mean"}). \code{veltrask_crps}, \code{veltrask_log_score}: the mean
score or one per row. \code{veltrask_coverage}: the share of responses inside
the interval (bounds included), the mean width, and the shares below and
above.
}
\examples{
set.seed(1)
train <- sample(nrow(faithful), 200)
fit <- veltrask(eruptions ~ waiting, data = faithful[train, ], n_rounds = 60)
test <- faithful[-train, ]
q <- predict(fit, test)
veltrask_pinball(q, test$eruptions)
veltrask_crps(q, test$eruptions)
veltrask_crps(q, test$eruptions, bandwidth = 0.2)
veltrask_log_score(q, test$eruptions, bandwidth = 0.2)
veltrask_coverage(predict(fit, test, type = "interval", level = 0.8), test$eruptions)
}
