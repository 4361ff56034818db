\name{predict.veltrask}
\alias{predict.veltrask}
\title{Predict Conditional Quantiles, Intervals and Distributions}
\description{
Predicts the conditional distribution of the response for new rows: its
quantiles at the fitted or any other levels, central intervals, the smoothed
density and distribution function, or random draws.
}
\usage{
\method{predict}{veltrask}(object, newdata,
        type = c("quantile", "density", "cdf", "sample", "interval"),
        monotone = TRUE, y = NULL, bandwidth = NULL, quantiles = NULL,
        level = 0.9, n_draws = 1, paired = FALSE, calibrated = TRUE, ...,
        threads = NULL)
}
\arguments{
  \item{object}{a fit made by \code{\link{veltrask}}.}
  \item{newdata}{the rows to predict: a data frame (required for a fit made
    from a formula) or a matrix, with the columns used when fitting. Columns
    are matched by name (by position for a fit on a matrix without column
    names); categorical columns are coded by level name, and a level not seen
    when fitting is treated as missing, with a warning.}
  \item{type}{\code{"quantile"} for quantiles, \code{"interval"} for central
    intervals, \code{"density"} for densities, \code{"cdf"} for
    \eqn{P(Y \le y)}, \code{"sample"} for random draws.}
  \item{monotone}{if \code{TRUE} (the default), the quantiles of every row are
    made non-decreasing by an isotonic regression across the levels (pool
    adjacent violators; rows already in order are unchanged). \code{FALSE}
    returns the model's raw values, which may cross; it is allowed only with
    \code{type = "quantile"}.}
  \item{y}{for \code{"density"} and \code{"cdf"}: a numeric vector of finite
    response values, at which every row's distribution is evaluated (or, with
    \code{paired = TRUE}, one value per row).}
  \item{bandwidth}{the scale \eqn{h > 0} of the Laplace smoothing. By default
    the bandwidth chosen by cross-validation when the fit was made with
    \code{cv = }. Needed by \code{"density"}, \code{"cdf"} and \code{"sample"},
    and by quantiles and intervals beyond the fitted levels.}
  \item{quantiles}{for \code{"quantile"}: the levels wanted, strictly between
    0 and 1. By default the fitted levels.}
  \item{level}{for \code{"interval"}: the nominal coverage of the central
    interval, strictly between 0 and 1.}
  \item{n_draws}{for \code{"sample"}: the number of draws per row.}
  \item{paired}{for \code{"density"} and \code{"cdf"}: if \code{TRUE},
    \code{y} holds one value per row and the result is a vector.}
  \item{calibrated}{if \code{TRUE} (the default), a fit calibrated with
    \code{\link{veltrask_calibrate}} applies its calibration; \code{FALSE}
    predicts as the uncalibrated fit.}
  \item{...}{unused; unknown arguments are an error.}
  \item{threads}{the number of threads for this call only (a whole number, at
    least 1); \code{NULL} uses \code{\link{veltrask_threads}()}. Results do not
    depend on it.}
}
\details{
\strong{The predicted distribution.} Let \eqn{q_1 \le \dots \le q_K} be a
row's quantiles at the fitted levels \eqn{\tau_1 < \dots < \tau_K}, and its
quantile curve \eqn{Q} the straight lines between neighbouring levels,
continued beyond the end levels by exponential tails. A draw from the
predicted distribution of the row is the curve at a uniform level plus
Laplace noise \eqn{hE} (\eqn{E} standard Laplace, density \eqn{e^{-|e|}/2},
\eqn{h} the bandwidth); that is, a mixture of three parts:
\itemize{
  \item with weight \eqn{\tau_K - \tau_1}: \eqn{Q(U) + hE}, with \eqn{U}
    uniform on \eqn{[\tau_1, \tau_K]} (the smoothed density the
    cross-validation scores);
  \item with weight \eqn{\tau_1}: the lower tail \eqn{q_1 - s_1 X + hE}, \eqn{X}
    standard exponential;
  \item with weight \eqn{1 - \tau_K}: the upper tail \eqn{q_K + s_K X + hE}.
}
The tail scales continue the density of the end segments of the curve,
\eqn{s_1 = \tau_1 (q_2 - q_1) / (\tau_2 - \tau_1)} and
\eqn{s_K = (1 - \tau_K)(q_K - q_{K-1}) / (\tau_K - \tau_{K-1})} (with one
level both are 0, and the distribution is Laplace around the prediction). So
the tails hold the probability beyond the end quantiles, the density is
continuous, and as \eqn{h \to 0} the distribution function at \eqn{q_k}
tends to \eqn{\tau_k}. \code{"density"}, \code{"cdf"} and \code{"sample"} all
describe this one distribution; the
density and the distribution function are in closed form and the density is
the derivative of the distribution function. Draws take all the levels
\eqn{U} (uniform on (0, 1), which also picks the part) and then all the
Laplace noise from R's random numbers, so \code{set.seed} repeats them.

\strong{Quantiles at any level.} A level within the fitted range
\eqn{[\tau_1, \tau_K]} is read off the quantile curve: linear interpolation
between the two neighbouring fitted quantiles (a fitted level gives its
fitted quantile). A level beyond it is the quantile of the predicted
distribution above (found by bisection; it lies below \eqn{q_1} or above
\eqn{q_K}, so quantiles never decrease with the level); this needs a
bandwidth. Intervals at \code{level} are the quantiles at
\eqn{(1 - level)/2} and \eqn{(1 + level)/2}.

\strong{Calibration.} For a calibrated fit, every quantile is shifted by its
conformal correction (see \code{\link{veltrask_calibrate}}); lower levels are
then only lowered and upper levels only raised where needed to keep each row
non-decreasing. Densities, distribution functions and draws use the
distribution of the calibrated fitted quantiles.

\strong{Large requests.} The native prediction works through the rows in
chunks and answers an interrupt (Ctrl-C, or a time limit) between them. Before
anything is allocated, the memory of the result (rows times values per row,
8 bytes each) and of the intermediate copies is compared with the memory the
machine has free (see \code{\link{veltrask}}, section Memory); a request
that does not fit is refused with the estimate and what to change. Above
some hundred thousand rows, every type but \code{"sample"} is computed in
chunks of rows, so that only the result needs to fit; the numbers are those
of a single pass. Draws are made in one pass, so that their random stream
does not depend on the chunk size.
}
\value{
For \code{"quantile"}, a matrix with one row per row of \code{newdata} and
one column per level, named by the level (\code{"10\%"}, \ldots). For
\code{"interval"}, a matrix of two columns, \code{lower} and \code{upper}.
For \code{"density"} and \code{"cdf"}, a matrix with one column per value of
\code{y} (a vector with \code{paired = TRUE}). For \code{"sample"}, a matrix
of \code{n_draws} columns.
}
\seealso{\code{\link{veltrask_calibrate}}, \code{\link{veltrask_pinball}}.}
\examples{
set.seed(1)
fit <- veltrask(eruptions ~ waiting, data = faithful, n_rounds = 60)
new <- data.frame(waiting = c(50, 80))
predict(fit, new)
predict(fit, new, quantiles = c(0.25, 0.5, 0.75))
predict(fit, new, type = "interval", level = 0.95, bandwidth = 0.2)
predict(fit, new, type = "cdf", y = c(2, 4), paired = TRUE, bandwidth = 0.2)
predict(fit, new, type = "sample", n_draws = 3, bandwidth = 0.2)
grid <- seq(0, 7, by = 0.05)
dens <- predict(fit, new, type = "density", y = grid, bandwidth = 0.2)
rowSums(dens) * 0.05  # close to 1
}
