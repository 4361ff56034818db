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
veltrask_pinball(pred, y, quantiles = NULL, weights = NULL)
veltrask_crps(pred, y, quantiles = NULL, bandwidth = NULL, average = TRUE,
              tail_index = 0, weights = NULL, newdata = NULL, support = NULL)
veltrask_log_score(pred, y, bandwidth = NULL, quantiles = NULL, average = TRUE,
                   tail_index = 0, smooth = NULL, weights = NULL, newdata = NULL,
                   support = NULL)
veltrask_coverage(interval, y, weights = NULL)
}
\arguments{
  \item{pred}{a numeric matrix of predicted quantiles: one row per observed
    response, one column per level, as \code{predict(type = "quantile")}
    returns. For \code{veltrask_crps} and \code{veltrask_log_score}, also a
    fit made by \code{\link{veltrask}}, with \code{newdata}: its own
    predicted distribution of those rows is scored.}
  \item{newdata}{with a fit as \code{pred}: the rows to score, as
    \code{newdata} of \code{\link{predict.veltrask}}, one per element of
    \code{y}. \code{quantiles}, \code{bandwidth}, \code{tail_index} and
    \code{smooth} are then not used (giving one is an error).}
  \item{y}{the observed responses, one per row: finite numbers (a missing
    or infinite response is an error, since its score is undefined).}
  \item{quantiles}{the increasing levels of the columns of \code{pred}; by
    default read from its column names (\code{"10\%"} is 0.1).}
  \item{bandwidth}{\code{NULL} (the default) or the scale \eqn{h > 0} of
    Laplace noise of one size added to the distribution (the older
    smoothing; see \code{\link{predict.veltrask}}).}
  \item{tail_index}{the tail indices \eqn{\xi} of the distribution's lower
    and upper tails (one number for both), in [0, 0.9]; for predictions of a
    veltrask fit, \code{fit$tail_index} scores the distribution that
    \code{predict} uses (for a calibrated fit, see Details). 0 gives
    exponential tails.}
  \item{smooth}{\code{NULL} or a share \eqn{c \ge 0} of each row's spread
    by which the distribution is smoothed, as in
    \code{\link{predict.veltrask}}.}
  \item{support}{for \code{veltrask_crps} and \code{veltrask_log_score}:
    where the distribution has point masses. \code{NULL} (the default) takes
    the support that \code{predict} attached to the quantiles of a fit with
    point masses (none for a plain matrix); \code{"continuous"} none;
    \code{"integer"}, a numeric vector of support points or
    \code{list(atoms = v)} treat \code{pred} as fitted quantiles whose
    distribution is moved onto that support, as
    \code{\link{predict.veltrask}} describes under \emph{Point masses}
    (\code{"integer"} starts at 0 when no \code{y} is negative).}
  \item{average}{if \code{TRUE}, the mean over rows; otherwise one score per
    row.}
  \item{interval}{a numeric matrix of two columns, lower and upper bounds, as
    \code{predict(type = "interval")} returns.}
  \item{weights}{case weights for \code{veltrask_pinball},
    \code{veltrask_crps} and \code{veltrask_log_score} (when averaged) and
    \code{veltrask_coverage}:
    \code{NULL}, or one finite non-negative number per row; every average
    becomes \eqn{\sum w s / \sum w}.}
}
\details{
The pinball loss of quantile \eqn{q} at level \eqn{\tau} for response
\eqn{y} is \eqn{(y - q)(\tau - [y < q])}.

The CRPS and the log score are those of the predicted distribution that the
rows of \code{pred} define, exactly as \code{\link{predict.veltrask}}
describes it: straight lines between the quantiles, generalised-Pareto tails
of index \code{tail_index} beyond them (rows that cross are first made
non-decreasing by pooling adjacent violators). So they score any model's
quantiles (LightGBM's, for instance) as the same kind of distribution, and
need at least two levels.

The CRPS \eqn{\int (F(z) - [z \ge y])^2\,dz = 2\int_0^1 \rho_p(y - Q(p))\,dp}
(\eqn{\rho_p} the pinball loss) is computed in closed form, as
\eqn{E|X - y| - E|X - X'|/2} from the integrals of the piecewise-linear
quantile function and of the tails; it is finite because tail indices stay
below 1. With a \code{bandwidth}, \eqn{F} is the Laplace-smoothed
distribution and the integral is taken by the trapezoid rule on 1001 points
each side of \eqn{y}, over 20 bandwidths beyond the lowest and highest of
\eqn{y} and the quantiles.

For a distribution with point masses (a fit's quantiles on its support, or
\code{support} given), \code{pred} stands for the distribution
\code{predict} describes. Quantiles on a support that \code{predict} gave
carry it (attribute \code{"distribution"}): the quantiles it is built from,
at their levels (for a calibrated fit, the shifted quantiles at the
calibration's levels), its tail indices, used unless \code{tail_index} is
given, and its support, used unless \code{support} is given; so they score
as the fit's own distribution, calibrated or not, as
\code{veltrask_crps(fit, y, newdata = )} does. Its CRPS is exact: for
counts the sum over the whole numbers \eqn{j} of \eqn{(F(j) - [j \ge
y])^2}, in closed form where \eqn{F} lies in a tail (power sums), for
finitely many points the same finite sum, for atoms within a continuous
response the continuous CRPS corrected on every atom's cell in closed form.
The log score is \eqn{-\log P(Y = y)} at a support point and
\eqn{-\log f(y)} in the continuous part (infinite off the support of a
count). Quantiles on a support changed after \code{predict} (say, shifted)
no longer match the distribution they carry and are refused; take the
quantiles it is built from (\code{attr(pred, "distribution")$curve}) as a
plain matrix with \code{support} to score another distribution.

The log score is \eqn{-\log f(y)}, computed in log space, so it is finite
for every finite \eqn{y} however far out; \eqn{f} is the (smoothed, with
\code{smooth}) density \code{predict(type = "density")} gives. With a
\code{bandwidth}, \eqn{f} is the Laplace-smoothed density, which underflows
(an infinite score) several hundred bandwidths beyond the quantiles.

\code{veltrask_coverage} refuses intervals whose lower end lies above the
upper end; infinite ends (of a calibration on few rows) are allowed.

A plain matrix of quantiles is scored as the distribution it defines itself. For
a calibrated fit without point masses (fits calibrate themselves by default) that is not the
fit's distribution: its quantiles at the fitted levels leave out the
calibrated levels beyond them. \code{veltrask_crps(fit, y, newdata = )} and
\code{veltrask_log_score(fit, y, newdata = )} score the fit's own predicted
distribution, calibrated or not, exactly: the same as scoring
\code{predict(fit, newdata, quantiles = fit$calibration$levels)} with
\code{tail_index = fit$tail_index}. Its PIT values are
\code{predict(fit, newdata, type = "cdf", y = y, paired = TRUE)}. A fit
calibrated by an earlier version (a map of the levels) is refused there.

A calibration made by an earlier version on too few rows leaves the
quantiles of the levels it cannot guarantee infinite. Such a level's pinball loss is \code{Inf}, and so is the
CRPS of a row holding one (its distribution keeps probability at infinity);
the log score and \code{\link{veltrask_plot_pit}} refuse such rows, whose
distribution has no density or distribution function there.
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
veltrask_crps(q, test$eruptions, tail_index = fit$tail_index)
veltrask_crps(fit, test$eruptions, newdata = test)
veltrask_log_score(q, test$eruptions, tail_index = fit$tail_index)
veltrask_log_score(q, test$eruptions, tail_index = fit$tail_index, smooth = 0.1)
veltrask_coverage(predict(fit, test, type = "interval", level = 0.8), test$eruptions)
}
