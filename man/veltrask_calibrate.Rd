\name{veltrask_calibrate}
\alias{veltrask_calibrate}
\title{Calibrate a Fit on Held-Out Rows (Conformal Quantile Regression)}
\description{
Recalibrates the predicted distribution of a fit with rows it was not trained
on, so that its quantiles, and central intervals, cover at least their
nominal share of new rows, at any level.
}
\usage{
veltrask_calibrate(fit, x, y = NULL, ..., weights = NULL)
}
\arguments{
  \item{fit}{a fit made by \code{\link{veltrask}}.}
  \item{x}{the calibration rows, as \code{newdata} of
    \code{\link{predict.veltrask}}. For a fit made from a formula, a data frame
    that may also hold the response.}
  \item{y}{the observed responses of the calibration rows; for a fit made from
    a formula it is taken from \code{x} when not given.}
  \item{...}{unused; unknown arguments are an error.}
  \item{weights}{case weights of the calibration rows: \code{NULL} (every row
    once) or a vector of finite, non-negative numbers, one per row; rows of
    weight 0 take no part. See Case weights.}
}
\details{
Let \eqn{u_i = F_i(y_i)} be the PIT values of the \eqn{n} calibration rows:
each response's level under its row's uncalibrated predicted distribution
(see \code{\link{predict.veltrask}}), and \eqn{u_{(k)}} the \eqn{k}-th
smallest. Calibration maps every level \eqn{p} to a level \eqn{g(p)} of the
uncalibrated distribution and predicts \eqn{Q_c(p) = Q(g(p))}. \eqn{g} is the
broken line through \eqn{(0, 0)}, the points \eqn{((k + 1)/(n + 1), u_{(k)})}
below 1/2, the points \eqn{((k - 1)/(n + 1), u_{(k)})} from 1/2 on, and
\eqn{(1, 1)}: so \eqn{g(p) \ge u_{(\lceil (n+1)p \rceil)}} for an upper level
and \eqn{g(p) \le u_{(\lfloor (n+1)p \rfloor)}} for a lower one. It rises with
\eqn{p}, so calibrated quantiles rise with the level and calibrated intervals
are nested; the distribution function, densities and draws are those of the
calibrated quantile function.

\strong{Guarantee.} If the calibration rows and a new row are exchangeable
(for instance, drawn independently from the same distribution) and the fit
was made without the calibration rows, then for every level \eqn{p} with
\eqn{1/(n+1) \le p \le n/(n+1)}, fitted or not: an upper level's
(\eqn{p \ge 1/2}) calibrated quantile is at or above the new response with
probability at least \eqn{p}, a lower level's is above it with probability
at most \eqn{p}, and so an interval from
\code{predict(type = "interval", level = 1 - alpha)} covers the new response
with probability at least \eqn{1 - \alpha}. With continuous responses the
coverage is at most about \eqn{1 - \alpha + 4/(n+1)}: the broken line keeps
each end of an interval up to one calibration row outward of the plain
conformal choice. Levels beyond \eqn{[1/(n+1), n/(n+1)]} cannot be guaranteed
by \eqn{n} rows: their calibrated quantiles are infinite (with a warning); a
level \eqn{p} needs at least \eqn{1/\min(p, 1-p) - 1} rows.

\strong{Not guaranteed.} The guarantee is marginal (on average over rows), not
for every value of the features; levels between the last lower and the first
upper point of \eqn{g}, next to the median, have none; and the distribution
function, density and draws in the far tails (beyond the guaranteed levels)
follow the broken line to \eqn{(0, 0)} and \eqn{(1, 1)}, an extrapolation.
A calibration row so far beyond its row's fitted quantiles that \eqn{u_i}
rounds to 0 or 1 in double precision (a fit far too narrow for it;
\code{print()} of the fit counts such rows) counts as lying at the smallest positive double, or at
the largest double below 1: the calibrated distribution then holds a point
mass there, finite quantiles and draws, instead of reaching as far as that
row did.

\strong{Point masses.} For a fit whose distribution has point masses (a
count; see \code{\link{predict.veltrask}}), the PIT value of a response at
a point mass is randomised within its step: \eqn{u_i = F_i(y_i-) + V_i
(F_i(y_i) - F_i(y_i-))}, \eqn{V_i} uniform on (0, 1), one drawn from R's
generator for every calibration row in row order (after rows of weight 0
are dropped), whether or not its response lies at a mass; so calibrating
such a fit uses \eqn{n} random numbers, and \code{set.seed} repeats it.
Under the true distribution these values are uniform, ties included, which
is what the level map needs. Calibrated quantiles \eqn{Q(g(p))} stay on the
support, the calibrated distribution function is \eqn{g^{-1}(F)}, with the
same steps, and its masses are \eqn{g^{-1}(F(y)) - g^{-1}(F(y-))}. The
guarantee above holds for intervals: \eqn{y \le Q(g(p))} whenever
\eqn{u < g(p)}, and \eqn{y \ge Q(g(p))} whenever \eqn{u \ge g(p)}, so an
interval covers at least as often as the randomised PIT values do (for a
count, often more: its ends are counts).

\strong{Case weights.} Only the ratios of the weights matter: they are
scaled to mean 1, and a row counts as its weight in rows, so that with
\eqn{C_k} the weight of the rows up to the \eqn{k}-th smallest PIT value
and \eqn{W} the total weight (the number of rows), the points of \eqn{g} are
\eqn{((C_k + 1)/(W + 1), u_{(k)})} below 1/2 and
\eqn{(C_{k-1}/(W + 1), u_{(k)})} from 1/2 on. Equal weights give exactly the
unweighted calibration and its guarantee; with unequal weights (sampling
weights, say) the calibration is the natural estimate for the weighted
population: the weighted share of calibration rows below each calibrated
quantile is its level up to about one row, but no finite-sample guarantee is
claimed.

Calibrations made by earlier versions (per-level shifts of the quantiles)
keep predicting the same quantiles at the fitted levels; their distribution
is that of the shifted quantiles.

\code{predict} applies the calibration unless called with
\code{calibrated = FALSE}; \code{print} shows the level each fitted level
maps to. It is saved with the fit. Calibrating a calibrated fit replaces its
calibration. A fit of a single level has no distribution to calibrate.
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
predict(fit, data.frame(waiting = c(50, 80)), type = "cdf", y = c(2, 4.5), paired = TRUE)
}
