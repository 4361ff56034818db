\name{veltrask_calibrate}
\alias{veltrask_calibrate}
\title{Calibrate a Fit on Held-Out Rows (Conformal Quantile Regression)}
\description{
Corrects the predicted quantiles of a fit with rows it was not trained on, so
that central intervals cover at least their nominal share of new rows.
}
\usage{
veltrask_calibrate(fit, x, y = NULL, ...)
}
\arguments{
  \item{fit}{a fit made by \code{\link{veltrask}}.}
  \item{x}{the calibration rows, as \code{newdata} of
    \code{\link{predict.veltrask}}. For a fit made from a formula, a data frame
    that may also hold the response.}
  \item{y}{the observed responses of the calibration rows; for a fit made from
    a formula it is taken from \code{x} when not given.}
  \item{...}{unused; unknown arguments are an error.}
}
\details{
For a level \eqn{p}, let \eqn{s_i = y_i - \hat q_p(x_i)} be the scores of the
\eqn{n} calibration rows and \eqn{s_{(k)}} the \eqn{k}-th smallest. The
calibrated quantile is \eqn{\hat q_p(x) + s_{(k)}} with
\eqn{k = \lceil (n+1) p \rceil} for \eqn{p \ge 1/2} and
\eqn{k = \lfloor (n+1) p \rfloor} for \eqn{p < 1/2}; a \eqn{k} outside
\eqn{1, \dots, n} gives an infinite quantile (with a warning): a level
\eqn{p} needs at least \eqn{1/\min(p, 1-p) - 1} rows.

\strong{Guarantee.} If the calibration rows and a new row are exchangeable
(for instance, drawn independently from the same distribution) and the fit
was made without the calibration rows, then an upper level's calibrated
quantile is at or above the new response with probability at least \eqn{p},
a lower level's is above it with probability at most \eqn{p}, and so an
interval from \code{predict(type = "interval", level = 1 - alpha)} covers the
new response with probability at least \eqn{1 - \alpha}. With continuous
responses the coverage is also at most \eqn{1 - \alpha + 2/(n+1)}. The
guarantee is marginal (on average over rows), not for every value of the
features. It holds for every level, fitted or not: the fit keeps the
calibration rows' responses and predicted quantiles, and the correction of
any level is computed from them. Each fitted level's share of calibration
rows at or below its calibrated quantile matches the level (within
\eqn{2/n}).

\code{predict} applies the calibration unless called with
\code{calibrated = FALSE}; \code{print} shows it. It is saved with the fit.
Calibrating a calibrated fit replaces its calibration.
}
\value{The fit, with its calibration.}
\seealso{\code{\link{predict.veltrask}}, \code{\link{veltrask_plot_reliability}}.}
\examples{
set.seed(1)
train <- sample(nrow(faithful), 150)
fit <- veltrask(eruptions ~ waiting, data = faithful[train, ], n_rounds = 60)
fit <- veltrask_calibrate(fit, faithful[-train, ])
fit
predict(fit, data.frame(waiting = c(50, 80)), type = "interval", level = 0.8)
}
