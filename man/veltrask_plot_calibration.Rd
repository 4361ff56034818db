\name{veltrask_plot_calibration}
\alias{veltrask_plot_calibration}
\alias{veltrask_plot_pit}
\alias{veltrask_plot_reliability}
\title{Calibration Plots}
\description{
Do predicted distributions match the responses seen? Observed against
nominal level of every quantile, a PIT histogram, and the coverage of central
intervals against their nominal level.
}
\usage{
veltrask_plot_calibration(pred, y, quantiles = NULL, col = "steelblue",
                          xlab = "nominal level", ylab = "observed share at or below",
                          main = "Quantile calibration", ...)
veltrask_plot_pit(pred, y, bandwidth = NULL, quantiles = NULL, breaks = 10,
                  col = "steelblue", xlab = "PIT value", ylab = "density",
                  main = "PIT histogram", tail_index = 0, ..., support = NULL)
veltrask_plot_reliability(fit, newdata, y, levels = NULL, bandwidth = NULL,
                          calibrated = TRUE, col = "steelblue",
                          xlab = "nominal coverage", ylab = "observed coverage",
                          main = "Interval reliability", ...)
}
\arguments{
  \item{pred}{a numeric matrix of predicted quantiles, one row per response
    (see \code{\link{veltrask_pinball}}); any model's.}
  \item{y}{the observed responses, one per row.}
  \item{quantiles}{the levels of the columns of \code{pred}; by default read
    from its column names.}
  \item{bandwidth}{\code{NULL} (the default) or the scale of the older Laplace
    smoothing (see \code{\link{predict.veltrask}}).}
  \item{tail_index}{the tail indices of the distribution the quantiles
    define (see \code{\link{veltrask_pinball}}); \code{fit$tail_index} for a
    veltrask fit's predictions.}
  \item{support}{for \code{veltrask_plot_pit}: where the distribution has
    point masses, as for \code{\link{veltrask_crps}} (by default the support
    \code{predict} attached to a fit's quantiles).}
  \item{breaks}{the number of bins of the histogram.}
  \item{fit}{a fit made by \code{\link{veltrask}}.}
  \item{newdata}{the rows to predict, as for \code{\link{predict.veltrask}}.}
  \item{levels}{nominal coverages of the central intervals; by default
    \eqn{1 - 2p} for every fitted level \eqn{p} below 50\% (0.2, 0.4, 0.6,
    0.8 for deciles; 0.5, 0.8, 0.9, 0.95 when no fitted level lies below
    50\%); any level in (0, 1) may be given.}
  \item{calibrated}{passed to \code{predict}.}
  \item{col}{the colour of the points, lines or bars.}
  \item{xlab, ylab, main}{axis labels and title.}
  \item{...}{further graphical parameters passed to \code{plot} (or
    \code{hist}).}
}
\details{
The grey band is where a calibrated model's observed share falls 95\% of the
time by chance alone (binomial quantiles for the number of rows). The PIT
value of a row is \eqn{F(y)} under its predicted distribution (see
\code{\link{predict.veltrask}}): flat for a
calibrated model, U-shaped when the distributions are too narrow,
hump-shaped when too wide. For a distribution with point masses (a count)
the PIT value of a response at a mass is randomised within its step,
\eqn{F(y-) + V (F(y) - F(y-))} with \eqn{V} uniform (one draw from R's
generator per row, in row order), so that it is uniform for a calibrated
model too; quantiles on a support that \code{predict} gave are read as the
distribution they carry (see \code{\link{veltrask_crps}}), calibrated or
not, with its tail indices unless \code{tail_index} is given. Rows holding an infinite quantile (a calibration
on too few rows gives them) have no distribution function there and are
refused; the PIT values of a calibrated fit itself are
\code{predict(fit, newdata, type = "cdf", y = y, paired = TRUE)}.
}
\value{
Invisibly: for \code{veltrask_plot_calibration} and
\code{veltrask_plot_reliability}, a data frame of the levels, the observed
shares (\code{observed} or \code{coverage}) and the band; for
\code{veltrask_plot_pit}, the PIT values.
}
\examples{
set.seed(1)
train <- sample(nrow(faithful), 150)
fit <- veltrask(eruptions ~ waiting, data = faithful[train, ], n_rounds = 60)
test <- faithful[-train, ]
q <- predict(fit, test)
veltrask_plot_calibration(q, test$eruptions)
veltrask_plot_pit(q, test$eruptions, tail_index = fit$tail_index)
veltrask_plot_reliability(fit, test, test$eruptions)
}
