\name{predict.veltrask}
\alias{predict.veltrask}
\title{Predict Conditional Quantiles, Intervals and Distributions}
\description{
Predicts the conditional distribution of the response for new rows: its
quantiles at the fitted or any other levels, central intervals, the density
and distribution function, or random draws. Every type is a view of one
distribution per row, defined by the row's fitted quantiles alone, so any fit
gives all of them. \code{type = "contribution"} splits each row's fitted
quantiles (or combinations of them, such as an interval's width) into one
amount per feature.
}
\usage{
\method{predict}{veltrask}(object, newdata,
        type = c("quantile", "density", "cdf", "sample", "interval", "mass",
                 "contribution"),
        monotone = TRUE, y = NULL, bandwidth = NULL, quantiles = NULL,
        level = 0.9, n_draws = 1, paired = FALSE, calibrated = TRUE, ...,
        smooth = NULL, n_trees = NULL, threads = NULL, of = NULL)
}
\arguments{
  \item{object}{a fit made by \code{\link{veltrask}}.}
  \item{newdata}{the rows to predict: a data frame (required for a fit made
    from a formula) or a matrix, with the columns used when fitting. Columns
    are matched by name (by position for a fit on a matrix without column
    names, where columns named as the model's features but in another order
    are an error); categorical columns are coded by level name, and a level
    not seen when fitting is treated as missing, with a warning. A logical
    column where a numeric one was fitted is an error, as in \code{lm}
    (unless all its values are missing). Or a binned dataset made with
    \code{reference =} the fit or its training dataset
    (\code{\link{veltrask_dataset}}); its rows have no names.}
  \item{type}{\code{"quantile"} for quantiles, \code{"interval"} for central
    intervals, \code{"density"} for densities, \code{"cdf"} for
    \eqn{P(Y \le y)}, \code{"sample"} for random draws, \code{"mass"} for
    the point masses \eqn{P(Y = y)} (0 everywhere for a continuous
    distribution; see \emph{Point masses}), \code{"contribution"} for feature
    contributions (see \emph{Contributions}).}
  \item{monotone}{if \code{TRUE} (the default), the quantiles of every row are
    made non-decreasing by an isotonic regression across the levels (pool
    adjacent violators; rows already in order are unchanged). \code{FALSE}
    returns the model's raw fitted values, which may cross; it is allowed only
    with \code{type = "quantile"} at the fitted levels, and gives them
    uncalibrated (\code{calibrated = TRUE} with it is an error); with
    \code{type = "contribution"}, the contributions then add up to those raw
    values.}
  \item{y}{for \code{"density"}, \code{"cdf"} and \code{"mass"}: a numeric vector of finite
    response values, at which every row's distribution is evaluated (or, with
    \code{paired = TRUE}, one value per row).}
  \item{bandwidth}{\code{NULL} (the default) or the scale \eqn{h > 0} of
    Laplace noise of one size for every row, added to the distribution with
    exponential tails described under \emph{Smoothing}. It is the smoothing the
    cross-validation's bandwidth search scores (\code{fit$bandwidth} of a fit
    made with \code{cv = }); it is used only when given. It must be at
    least the smallest normal double (about \eqn{2.2 \times 10^{-308}});
    any such scale gives the same distribution, in its units.}
  \item{quantiles}{for \code{"quantile"}: the levels wanted, strictly between
    0 and 1 (down to the smallest subnormal double; the columns of levels
    below \eqn{10^{-12}} are named with an exponent, as \code{"1e-308\%"}).
    By default the fitted levels.}
  \item{level}{for \code{"interval"}: the nominal coverage of the central
    interval, strictly between 0 and 1. Giving it with another type is an
    error (quantiles at chosen levels come from \code{quantiles}).}
  \item{n_draws}{for \code{"sample"}: the number of draws per row, at most
    \eqn{2^{31} - 1} (an error with another type).}
  \item{paired}{for \code{"density"}, \code{"cdf"} and \code{"mass"}: if \code{TRUE},
    \code{y} holds one value per row and the result is a vector.}
  \item{calibrated}{if \code{TRUE} (the default), a calibrated fit (its own
    calibration, see \code{\link{veltrask}}, or one made with
    \code{\link{veltrask_calibrate}}) applies its calibration; \code{FALSE}
    predicts as the uncalibrated fit. Contributions then have a column for
    what the calibration moved each level by (see \emph{Contributions}).}
  \item{...}{unused; unknown arguments are an error.}
  \item{smooth}{\code{NULL} or 0 (the default) for the distribution itself,
    or a share \eqn{c > 0} (at most 10) of each row's own spread by which to
    smooth it (see \emph{Smoothing}).}
  \item{n_trees}{\code{NULL} (the default) for all of the fit's trees, or a
    whole number from 0 to \code{object$n_trees}: the prediction of the fit's
    first \code{n_trees} trees, as LightGBM's \code{num_iteration} and
    XGBoost's \code{iterationrange} give, for every \code{type}. Their fitted
    quantiles are those a fit stopped after that many rounds would give
    (0: the starting quantiles, the same for every row). The distribution
    around them is built as for all trees, with the fit's tail indices,
    which were estimated with all of its trees (the tails' scale still
    follows each row's own end quantiles); a fit's calibration describes the
    distribution of all of its trees, so with fewer trees a calibrated fit
    needs \code{calibrated = FALSE}. With fewer trees the fitted quantiles
    are closer to the starting ones and usually wider apart than the full
    fit's, and the intervals' coverage on new rows is what those quantiles
    give, not what a calibration measured.}
  \item{threads}{the number of threads for this call only (a whole number, at
    least 1); \code{NULL} uses \code{\link{veltrask_threads}()}. Results do not
    depend on it.}
  \item{of}{for \code{"contribution"}: what to explain. \code{NULL} (the
    default) for every fitted level; a numeric vector of fitted levels
    (\code{c(0.1, 0.9)}); a character vector of linear combinations of fitted
    levels, each level written \code{q} followed by the level, such as
    \code{"q0.5"} for the median, \code{"q0.9 - q0.1"} for the width of the
    80\% interval or \code{"(q0.1 + q0.9) / 2"} (numbers, \code{+},
    \code{-}, products and quotients by numbers, and parentheses; no
    constant); or a numeric matrix with one row per fitted level whose
    columns are the weights of the combinations. Names (column names of a
    matrix) label the results; by default the expressions themselves, or the
    levels as \code{"90\%"}.}
}
\details{
\strong{The predicted distribution.} Let \eqn{q_1 \le \dots \le q_K} be a
row's (non-decreasing) fitted quantiles at the fitted levels
\eqn{\tau_1 < \dots < \tau_K}. Its quantile function \eqn{Q} joins them by
straight lines, and beyond the end levels continues with generalised-Pareto
tails:
\deqn{Q(p) = q_K + \frac{s_K}{\xi_u}\left(\left(\frac{1 - \tau_K}{1 - p}\right)^{\xi_u} - 1\right), \quad p > \tau_K,}{Q(p) = q_K + s_K / xi_u * (((1 - tau_K) / (1 - p))^xi_u - 1), p > tau_K,}
\eqn{q_K + s_K \log((1 - \tau_K)/(1 - p))} when \eqn{\xi_u = 0}, and the
mirror image below \eqn{\tau_1} with \eqn{s_1} and \eqn{\xi_l}. The scale
\eqn{s_K = (1 - \tau_K)(q_K - q_{K-1})/(\tau_K - \tau_{K-1})} (likewise
\eqn{s_1 = \tau_1 (q_2 - q_1)/(\tau_2 - \tau_1)}) makes \eqn{Q} and its slope
continuous at the end levels, so the density has no step there; an end
segment flatter than a tenth of the row's mean slope
\eqn{(q_K - q_1)/(\tau_K - \tau_1)} counts as that tenth, since tied end
quantiles say little about the tail. The tail indices \eqn{\xi_l, \xi_u \ge 0}
(\code{fit$tail_index}) are estimated when fitting, by maximum likelihood
from the training rows (at most 50 000 of them, evenly spaced; in a
weighted fit each counts as its weight relative to the mean weight) beyond
each end quantile, measured in units of that
row's tail scale (generalised-Pareto excesses of scale 1), and kept within
[0, 0.9] so that means and the CRPS stay finite; 0 is the light,
exponential tail, about 0.3 to 0.5 fits t-like tails, and the Cauchy hits the
upper bound. A side with fewer than 50 such rows, and a fit saved before tail
indices existed, has \eqn{\xi = 0}. What the tails assume: beyond the fitted
levels the response decays like a generalised Pareto tail whose scale the end
segment of the row sets, and whose shape is one for all rows of the fit.

All views are closed forms of this \eqn{Q}: quantiles at any level in (0, 1);
the distribution function \eqn{F = Q^{-1}}, so that \eqn{F(Q(p)) = p}; the
density \eqn{1/Q'(F(y))} (piecewise constant between the fitted quantiles);
draws \eqn{Q(U)} (inverse transform: the uniforms are drawn for all rows of
the first draw, then of the second, and so on); intervals at \code{level}
are the quantiles at \eqn{(1 - level)/2} and \eqn{(1 + level)/2}. At a fitted
level the quantile is the fitted one. Neighbouring fitted quantiles that are
equal (a tie) would be a point mass, which has no density: a tie is spread
over a rise of \eqn{10^{-6}} of the row's spread per unit of level, below
the tied value, so that densities and log scores stay finite and
\eqn{F(Q(p)) = p} holds; quantiles read off the distribution at fitted levels
may then differ from the fitted ones by that much. As for a point mass, the
distribution function at a tied fitted quantile is the top level of the tie
(at a median tied with the 40\% quantile it is at least 0.5), so every fitted
quantile \eqn{q_k} is a quantile of the distribution: \eqn{F(q_k) \ge
\tau_k}. Fits of a single level have no distribution: only their
fitted quantile can be predicted.

\strong{Point masses.} A fit whose response is a count, takes a few values or
has a share of exact zeros keeps a support (\code{fit$support}, see
\code{\link{veltrask}}), and its distribution moves the probability of the
distribution above, \eqn{F_c}, onto the support: every support point
\eqn{a} has a cell \eqn{(l, r]} around it whose probability
\eqn{F_c(r) - F_c(l)} it takes. On whole numbers (and on a finite set of
values) a cell reaches halfway to the neighbouring points, so a count
\eqn{j} takes \eqn{F_c(j + 1/2) - F_c(j - 1/2)}, and the lowest point
(0 for counts) all the probability below it; all probability is then on the
support. An atom within a continuous response takes the quantiles fitted
within 2\% of the row's spread \eqn{q_K - q_1} of it (boosted quantiles
approach an atom gradually and stop near it), and, when it is the least (or
greatest) training response, all the probability below (above) it; elsewhere
the distribution is \eqn{F_c}, continuous. Every view describes this one
distribution: the distribution function is \eqn{F_c(l)} just below a support
point, \eqn{F_c(r)} from it to the end of its cell (a step at every point,
flat between the points of a count); \code{type = "mass"} gives
\eqn{P(Y = y)}, the height of the step, and is 0 off the support; the
density (\code{type = "density"}) is that of the continuous part, 0 within
the cells (everywhere for a count); the quantile \eqn{Q(p)} is the support
point whose cell holds \eqn{Q_c(p)}, else \eqn{Q_c(p)}, so quantiles and
intervals lie on the support and \eqn{F(Q(p)) \ge p > F(Q(p)-)}, with
equality \eqn{F(Q(p)) = p} in the continuous part; draws \eqn{Q(U)} lie on
the support with the probabilities \code{"mass"} gives. Quantiles at the
fitted levels are then the support points, no longer the fitted quantiles
themselves (\code{monotone = FALSE} still gives those); the matrix
\code{predict} returns, of class \code{"veltrask_quantiles"}, keeps the
distribution it comes from as its attribute \code{"distribution"} (a list:
\code{curve}, the quantiles \eqn{F_c} is built from at the levels
\code{levels}, the fitted ones or a calibrated fit's shifted ones;
\code{tails}; \code{support}; \code{at}, the levels of its own columns) so
that \code{\link{veltrask_crps}}, \code{\link{veltrask_log_score}} and
\code{\link{veltrask_plot_pit}} score this distribution; its rows can be
taken (\code{q[rows, ]}) and it prints as a plain matrix. A calibrated fit's
distribution is that of its calibrated quantiles moved onto the support by
the same cells (see \code{\link{veltrask_calibrate}}), with the same views. Smoothing (\code{smooth}, \code{bandwidth}) applies to
continuous distributions only and is an error here.

\strong{Smoothing.} With \code{smooth = c} the distribution is convolved
with a uniform kernel on \eqn{[-h_i, h_i]}, \eqn{h_i = c (q_K - q_1)/(\tau_K -
\tau_1)} a share of row \eqn{i}'s own spread, so rows of low noise are not
blurred by the others. Then every output of the call comes from the smoothed
distribution: its distribution function, the mean of \eqn{F} over
\eqn{[y - h_i, y + h_i]}, in closed form; its continuous density
\eqn{(F(y + h_i) - F(y - h_i))/(2h_i)}; its quantiles (the roots of the
smoothed distribution function); draws \eqn{Q(U) + h_i(2V - 1)} (all
\eqn{U}, then all \eqn{V}). The default is no smoothing. Measured held-out log
scores (\code{\link{veltrask_log_score}}) on four simulations of 20 000 rows
(normal, skewed, Cauchy and heteroscedastic noise) improved by at most 0.015
with shares from 0.01 to 0.1 and worsened at 0.3, while on a small table
(mcycle, 106 rows, five folds) a share of 0.3 improved the score by 1.5: the
share that helps depends on the data. Choose it by the log score of held-out
rows, as in the examples; for a calibrated fit it smooths the calibrated
distribution (a calibration made by an earlier version needs
\code{calibrated = FALSE}). \code{bandwidth} gives the older smoothing by
Laplace noise of one scale for every row (with exponential tails), which the
cross-validated bandwidth search scores; it is never used unless given.

\strong{Calibration.} A calibrated fit (fits calibrate themselves by
default, see \code{\link{veltrask}}) predicts the distribution of its
calibrated quantiles \eqn{Q(p) + c(p)} at the calibration's levels, with
straight lines between them and the fit's tails beyond; the fitted levels'
quantiles, intervals, the distribution function, densities and draws all
describe it (see \code{\link{veltrask_calibrate}} for what is guaranteed).
Calibrations made by earlier versions predict as they did: their quantiles at
levels beyond what the calibration rows could guarantee are infinite, with a
warning.

\strong{Contributions.} \code{type = "contribution"} gives, for every row,
every fitted level (or combination in \code{of}) and every feature, the
feature's Shapley value (SHAP value) in the model's prediction of that level,
computed exactly by the path-dependent tree algorithm of Lundberg, Erion and
Lee (2018), TreeSHAP: the value of a set \eqn{S} of features is the expected
prediction when the features of \eqn{S} take the row's values and every
split on another feature sends the row down both ways, in the shares of the
training rows of the tree's round that went each way (in a weighted fit, of
their weights). The \code{(bias)} column is that expectation with no feature
known, the same for every row. Each tree serves all levels, so one walk gives
the contributions of every level; a combination of levels is explained by the
same combination of their contributions, exactly (the width's contributions
are the differences of its two levels'), and a feature that no split uses
gets 0. The walk uses all threads, and each row's values do not depend on
their number.

For every row and level the bias plus the row's contributions equals the
model's raw sum at that level, before the row's quantiles are put in order,
up to rounding in double precision (relative error about \eqn{10^{-14}}).
With \code{monotone = FALSE} that is all, and the sum is
\code{predict(..., monotone = FALSE)}. With \code{monotone = TRUE} (the
default) a column \code{(ordering)} follows the bias: how much putting the
row's quantiles in order moved the level. It is 0 for every row whose raw
quantiles are in order (usually nearly all); where they cross, ordering
replaces each run of crossing levels by the mean of their raw values, and
\code{(ordering)} is that mean less the level's raw value. A calibrated fit
(with \code{calibrated = TRUE}, the default) then has a column
\code{(calibration)}: how much the calibration moved each ordered quantile,
for a calibration by shifts one amount per level, the same for every row.
A fit with point masses (see \emph{Point masses}) then has a column
\code{(support)}: how much moving the (calibrated) quantiles onto the
support moved them. With these columns, the sum of a row's columns is the quantile
\code{predict()} returns with the same \code{monotone} and
\code{calibrated}. The features' columns are the same in every case: they
explain the raw levels, which ordering averages over crossing levels and
calibration shifts. With \code{n_trees}, the first trees are explained, as
\code{predict(n_trees = )} predicts with them (and, as there, a calibrated
fit needs \code{calibrated = FALSE}). Contributions are on the response's
scale.

The trees keep the training weight of every node for this. A fit saved by an
earlier version of veltrask did not keep it, and asking it for contributions
is an error that says to refit the model; its predictions are unchanged.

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
For a fit with point masses, the quantiles (at the fitted or any levels) are
a matrix of class \code{"veltrask_quantiles"} (see \emph{Point masses}).
For \code{"density"}, \code{"cdf"} and \code{"mass"}, a matrix with one column per value of
\code{y} (a vector with \code{paired = TRUE}). For \code{"sample"}, a matrix
of \code{n_draws} columns. For \code{"contribution"}, an array of
three dimensions (whatever \code{of} asks for): the rows; the features, then
\code{"(bias)"}, \code{"(ordering)"} (with \code{monotone = TRUE}),
\code{"(calibration)"} (for a calibrated fit, with \code{calibrated =
TRUE}) and \code{"(support)"} (for a fit with point masses, with
\code{monotone = TRUE}); and the levels or combinations:
\code{ct[i, , "90\%"]} are row \eqn{i}'s contributions to its 90\% quantile,
and \code{apply(ct, c(1, 3), sum)} gives back the quantiles.
}
\references{
Lundberg, S. M., Erion, G. G. and Lee, S.-I. (2018). Consistent
individualized feature attribution for tree ensembles. arXiv:1802.03888.
}
\seealso{\code{\link{veltrask_calibrate}}, \code{\link{veltrask_pinball}};
\code{\link{veltrask_plot_contributions}} and
\code{\link{veltrask_plot_breakdown}} for plots of contributions,
\code{\link{veltrask_partial}} for partial dependence.}
\examples{
set.seed(1)
fit <- veltrask(eruptions ~ waiting, data = faithful, n_rounds = 60)
new <- data.frame(waiting = c(50, 80))
predict(fit, new)
predict(fit, new, quantiles = c(0.25, 0.5, 0.75))
predict(fit, new, type = "interval", level = 0.95)
predict(fit, new, type = "cdf", y = c(2, 4), paired = TRUE)
predict(fit, new, type = "sample", n_draws = 3)

# What moves the median and the width of the 80\% interval of each row.
ct <- predict(fit, new, type = "contribution",
              of = c(median = "q0.5", width = "q0.9 - q0.1"))
ct[, , "width"]
apply(ct, c(1, 3), sum)   # the median and the width
grid <- seq(0, 7, by = 0.01)
dens <- predict(fit, new, type = "density", y = grid)
rowSums(dens) * 0.01  # near 1; a grid of step 0.01 is coarse where deciles lie 0.02 apart
fit$tail_index

# Counts: the distribution puts its probability on the whole numbers.
set.seed(2)
visits <- data.frame(age = runif(500, 20, 80))
visits$n <- rpois(500, visits$age / 15)
count_fit <- veltrask(n ~ age, data = visits, n_rounds = 40)
count_fit$support
predict(count_fit, data.frame(age = c(30, 70)), type = "mass", y = 0:6)
predict(count_fit, data.frame(age = c(30, 70)), type = "interval", level = 0.8)

# A smoothing share chosen by the log score of held-out rows.
held_out <- faithful[seq(1, 272, by = 4), ]
q <- predict(fit, held_out)
shares <- c(0, 0.03, 0.1, 0.3)
scores <- sapply(shares, function(s)
  veltrask_log_score(q, held_out$eruptions, tail_index = fit$tail_index, smooth = s))
best <- shares[which.min(scores)]
predict(fit, new, type = "density", y = c(2, 4.5), smooth = best)
}
