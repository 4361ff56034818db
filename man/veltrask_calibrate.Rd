\name{veltrask_calibrate}
\alias{veltrask_calibrate}
\title{Calibrate a Fit on Rows It Was Not Trained On (Conformal Quantile Regression)}
\description{
Recalibrates the predicted distribution of a fit with rows it was not trained
on, so that its quantiles, and central intervals, cover their nominal share
of new rows. A fit made by \code{\link{veltrask}} already calibrates itself
on the rows that chose its number of trees, out of fold or held out (see
\code{calibrate} there); a calibration made here, on rows of your own,
replaces that one.
}
\usage{
veltrask_calibrate(fit, x, y = NULL, ..., method = c("shift", "cqr"), weights = NULL)
}
\arguments{
  \item{fit}{a fit made by \code{\link{veltrask}}.}
  \item{x}{the calibration rows, as \code{newdata} of
    \code{\link{predict.veltrask}}. For a fit made from a formula, a data frame
    that may also hold the response. A binned dataset
    (\code{\link{veltrask_dataset}}, made with \code{reference =} the fit)
    brings its responses and case weights unless \code{y} or \code{weights}
    are given.}
  \item{y}{the observed responses of the calibration rows; for a fit made from
    a formula it is taken from \code{x} when not given.}
  \item{...}{unused; unknown arguments are an error.}
  \item{method}{\code{"shift"} (the default): each level's quantile moves by
    its own conformal shift; \code{"cqr"}: each central interval widens by one
    constant, as conformalised quantile regression does. See Details.}
  \item{weights}{case weights of the calibration rows: \code{NULL} (every row
    once) or a vector of finite, non-negative numbers, one per row; rows of
    weight 0 take no part. See Case weights.}
}
\details{
Let \eqn{Q_j} be the uncalibrated quantile function of calibration row
\eqn{j} (see \code{\link{predict.veltrask}}) and \eqn{y_j} its response. The
calibrated quantile function of a row is
\deqn{Q_c(p) = Q(p) + c(p),}
\eqn{c(p)} given at the calibration's levels \eqn{p_1 < \dots < p_M} and
straight between them, with the fit's generalised-Pareto tails beyond
\eqn{p_1} and \eqn{p_M} (their scale taken from the calibrated end segments):
it is the predicted distribution, as \code{\link{predict.veltrask}} defines
it, of the calibrated quantiles at those levels and, in the tails (beyond
the outer fitted levels, where \eqn{Q} is curved), at levels between them
whose tail probabilities step by at most a factor \eqn{2^{1/4}}
(\code{fit$calibration$knots}), so that the
straight lines between them follow the curve of \eqn{Q}: with no shift the
calibrated distribution is the uncalibrated one (its log score within a
thousandth or two per tail row; straight between the calibration's levels
alone, a factor 2 to 2.5 apart, it had scored calibrated wages 0.006 worse
than uncalibrated ones). Quantiles, intervals, the distribution
function, densities, draws and the scores of \code{\link{veltrask_crps}}
(given the fit) all describe this one distribution.

The levels are the fitted levels and the tail levels 0.001, 0.0025, 0.005,
0.01, 0.025, 0.05, 0.1 and their mirror images, each kept where at least 5
calibration rows are expected beyond it (\eqn{(n + 1)\min(p, 1 - p) \ge 5});
so the ends of the 80\%, 90\% and 95\% intervals are calibrated levels once
there are 199 rows. Fewer rows than two levels need (12 for deciles) are an
error.

\strong{Method "shift".} \eqn{c(p)} is the conformal order statistic of the
residuals \eqn{y_j - Q_j(p)}: for an upper level (\eqn{p \ge 1/2}) the
\eqn{\lceil (n+1)p \rceil}-th smallest, for a lower level the
\eqn{\lfloor (n+1)p \rfloor}-th. The shifts are then made non-decreasing in
\eqn{p}: those of the fitted levels by pooling adjacent violators, and a
tail level's (beyond the outer fitted levels) by moving it outward, to its
neighbour's toward the body, where it would fall below (lower tail) or above
(upper tail) it. A tail that asks for the opposite of the body (an
uncalibrated lower tail far too heavy below a body a little too high, or the
part of a count's curve below zero, which its support takes to zero anyway)
so cannot move the fitted levels the wrong way. In each tail (from the last
fitted segment outward) the shifts' slope is then made to grow outward by
pooling adjacent violators too: so every row's calibrated quantiles rise
with the level (intervals are nested) and the calibrated density falls away
from its body in the tails as the uncalibrated one does, without the small
bumps the noise of neighbouring order statistics would make. A shift is in the units of \eqn{y}: one
calibration row, however extreme, moves an order statistic only to its
neighbour, so no quantile moves by more than the other rows' residuals reach.

\strong{Method "cqr".} Each central interval of coverage \eqn{L} among the
levels widens both ends by one constant \eqn{E(L)}, the
\eqn{\lceil (n+1)L \rceil}-th smallest of
\eqn{\max(Q_j((1-L)/2) - y_j, y_j - Q_j((1+L)/2))}, so that
\code{predict(type = "interval", level = L)} gives conformalised quantile
regression's interval at those levels (0.8, 0.9, 0.95, 0.98, 0.99, 0.995,
0.998 and those of the fitted levels); at other levels it follows the
straight lines between them. The levels are symmetric about 1/2. Where a row's
ends would cross (a widening that shrinks from one level to the next), lower
ends only move down and upper ends up, so no interval is narrower than CQR's.

\strong{Guarantee.} If the calibration rows and a new row are exchangeable
(for instance, drawn independently from the same distribution) and the fit
was made without the calibration rows, then at each calibration level whose
shift was not pooled with a neighbour's (nor its slope, in the tails), the
calibrated quantile of an upper
level is at or above the new response with probability at least \eqn{p}, that
of a lower level above it with probability at most \eqn{p}; an interval whose
ends are two such levels covers the new response with probability at least
its level, and with continuous responses at most about its level plus
\eqn{2/(n+1)}. A pooled level's shift is the mean of its block's order
statistics, so it moves by at most their spread: on one side of the median
that is the noise between neighbouring order statistics; a block across the
median (an uncalibrated distribution too wide in the middle, which shifts
cannot narrow without crossing some row's quantiles) turns into one location
shift, whose intervals cover more than their level. A tail level moved
outward only covers more than its level. The guarantee is marginal
(on average over rows), not for every value of the features. Beyond the
outer calibration levels the tails are an extrapolation. Measured on held-out
rows of real tables, the intervals cover their level within about 0.02 where
the calibration rows number some hundreds or more
(\code{bench/results/calibration.md} of the source package).

\strong{Point masses.} For a fit whose distribution has point masses (a
count, a response on a few values, atoms such as exact zeros; see
\code{\link{predict.veltrask}}), the calibration is the same, on the
quantiles the masses are made from: \eqn{Q_j} above is row \eqn{j}'s
continuous quantile function \eqn{Q_{c}} before its probability is moved onto
the support, the shifts come from the residuals \eqn{y_j - Q_j(p)}, and the
calibrated distribution is that of the shifted quantiles moved onto the
support by the same cells (an atom's cell takes 2\% of the calibrated
quantiles' spread between the fitted end levels). So its quantiles, draws
and interval ends are support points, its masses lie on the support and sum
to 1 for a count, and every view and score describes it. The guarantee above
carries over to the quantiles on the support, ties in the responses
included: a quantile moved onto the support keeps its order against every
support point, so it lies at or above a response whenever the shifted
quantile does, and above it only when the shifted quantile does; the order
statistics give their share at or below (and strictly below) with ties too.
No random numbers are drawn. The intervals of a count cover at least their
level and often more: their ends are counts, and an end at a count holds that
count's whole mass (a 90\% interval whose lower end is 0 covers every zero).
Shifts tighter by up to half a step at each end would keep each side's
guarantee alone, but the lower levels' would then lie a whole step above
the upper levels' (not one distribution), so they are not used.

\strong{Case weights.} Only the ratios of the weights matter: they are
scaled to mean 1, and a row counts as its weight in rows in the order
statistics (for an upper level, the smallest residual with at least
\eqn{(W + 1)p} of the weight at or below it, \eqn{W} the total weight).
Equal weights give exactly the unweighted calibration and its guarantee; with
unequal ones (sampling weights, say) the calibration is the natural estimate
for the weighted population, without a finite-sample guarantee.

\code{print(fit)} shows the calibration's source and the coverage of the
calibration rows' 80\% and 90\% intervals before and after (cross-fitted:
each fifth of the rows calibrated by the other four fifths, an honest
estimate of what new rows see); \code{print(fit$calibration)} shows the shift
of every level. \code{predict} applies the calibration unless called with
\code{calibrated = FALSE}. It is saved with the fit. Calibrating a fit
calibrated with \code{veltrask_calibrate} before replaces that calibration
(with a message); the fit's own calibration is replaced silently.

Calibrations made by earlier versions keep predicting exactly as they did: a
map of the levels through the calibration rows' PIT values, whose quantiles
at levels beyond \eqn{[1/(n+1), n/(n+1)]} are infinite, and before that
per-level shifts of the fitted quantiles. A fit of a single level has no
distribution to calibrate.
}
\value{The fit, with its calibration.}
\seealso{\code{\link{veltrask}} (argument \code{calibrate}),
  \code{\link{predict.veltrask}}, \code{\link{veltrask_plot_reliability}}.}
\examples{
set.seed(1)
train <- sample(nrow(faithful), 150)
plain <- veltrask(eruptions ~ waiting, data = faithful[train, ], n_rounds = 60)
fit <- veltrask_calibrate(plain, faithful[-train, ])
fit
predict(fit, data.frame(waiting = c(50, 80)), type = "interval", level = 0.8)
predict(fit, data.frame(waiting = c(50, 80)), type = "cdf", y = c(2, 4.5), paired = TRUE)
cqr <- veltrask_calibrate(plain, faithful[-train, ], method = "cqr")
predict(cqr, data.frame(waiting = c(50, 80)), type = "interval", level = 0.8)
}
