\name{veltrask_cv}
\alias{veltrask_cv}
\alias{veltrask_cv.default}
\alias{veltrask_cv.formula}
\alias{veltrask_cv.veltrask_dataset}
\alias{print.veltrask_cv}
\alias{summary.veltrask_cv}
\alias{print.summary.veltrask_cv}
\title{Choose the Number of Trees and the Bandwidth by Cross-Validation}
\description{
Grows one model per fold, on the other folds' rows, all in step, scores every
round on the held-out rows, and returns the number of trees of the best round
and a bandwidth for the conditional densities.
}
\usage{
veltrask_cv(x, ...)

\method{veltrask_cv}{default}(x, y, folds = 5, score = c("loss", "likelihood"),
            bandwidth = NULL, n_quantiles = 9, n_rounds = NULL,
            learning_rate = 0.1, max_depth = NULL, min_node_size = 20,
            sample_fraction = 0.8, max_bins = 255, patience = 30,
            verbose = NULL, ..., quantiles = NULL, leaf_budget = Inf,
            category_smoothing = 1, tolerance = 0, threads = NULL, weights = NULL,
            feature_fraction = 1, monotone_constraints = NULL, exact_sums = FALSE)

\method{veltrask_cv}{formula}(formula, data = NULL, subset = NULL, na.action = NULL,
            ..., weights = NULL)

\method{veltrask_cv}{veltrask_dataset}(x, ..., weights = NULL)

\method{print}{veltrask_cv}(x, ...)

\method{summary}{veltrask_cv}(object, ...)
}
\arguments{
  \item{x, y, formula, data, subset, na.action}{the data, as for
    \code{\link{veltrask}}; \code{x} may be a binned dataset
    (\code{\link{veltrask_dataset}}), which brings its responses and
    weights and gives exactly the search of the data it was made from
    (\code{folds} given per row are then per row of the dataset). The folds
    read the data where they are, through their rows: no fold copies them.}
  \item{folds}{either the number of folds (at least 2, at most the number of
    rows), assigned at random in balanced sizes under R's seed, or a vector of
    fold labels, one per row (any atomic values without \code{NA}, at least two
    distinct).}
  \item{score}{how a round is scored. \code{"loss"}: the pinball loss of the
    held-out rows, summed over the levels; the bandwidth is then tuned on the
    held-out predictions of the best round. \code{"likelihood"}: the smoothed
    log-likelihood of the held-out responses, with the bandwidth re-tuned every
    round.}
  \item{bandwidth}{the interval \code{c(lower, upper)} in which the bandwidth is
    searched, with \code{0 < lower <= upper}. The default \code{NULL} uses
    \code{c(0.01, 1) * s}, where \code{s} is the smaller of the standard
    deviation of \code{y} and its interquartile range divided by 1.349
    (1 for a constant response).
    \code{FALSE} tunes no bandwidth (only with \code{score = "loss"}).}
  \item{n_quantiles, quantiles, n_rounds, learning_rate, max_depth, min_node_size,
    sample_fraction, max_bins, patience, leaf_budget, category_smoothing,
    tolerance, feature_fraction, monotone_constraints, exact_sums}{the settings of the fold models, as
    for \code{\link{veltrask}}; \code{patience} is the number of rounds without
    a better score after which the search stops; with \code{score = "loss"} it
    also stops once the last \code{patience} rounds lowered the lowest summed
    loss by less than the share \code{tolerance} of it (the likelihood score
    stops by \code{patience} alone: a log-likelihood has no zero to measure a
    share from, so a \code{tolerance} given there is only passed on to a fit
    made with this result, with a warning); \code{n_rounds = NULL}
    caps the search at 5000 rounds, and \code{max_depth = NULL} is 4 below
    30 000 rows and 6 from there. Both scores use the fitted levels
    (\code{quantiles} when given): the loss sums the pinball losses at them, and
    the likelihood spreads the smoothed density over them. A fit given this
    result (\code{veltrask(cv = )}) takes its levels unless the fit names
    \code{quantiles} or \code{n_quantiles} itself.}
  \item{verbose}{a progress line, as for \code{\link{veltrask}}; it shows the
    score of the latest round (as in \code{curve}).}
  \item{object}{a \code{"veltrask_cv"} result.}
  \item{...}{for the formula method, the arguments above; otherwise unused.}
  \item{threads}{the number of threads for this call only (a whole number, at
    least 1); \code{NULL} uses \code{\link{veltrask_threads}()}. Results do not
    depend on it. With several threads the folds grow side by side, one a
    thread, when R's generator is the default Mersenne-Twister: each fold
    draws exactly the numbers R's stream would give it in turn, and
    \code{.Random.seed} is left as one thread leaves it. Under another
    \code{\link{RNGkind}} the folds take turns and share the threads.}
  \item{weights}{case weights, as in \code{\link{veltrask}}: each fold model
    is fitted with the weights of its rows, and a round's score is the
    weighted pinball loss over all held-out rows. Only with \code{score =
    "loss"}; the bandwidth chosen with it is tuned on unweighted likelihoods.
    Rows of weight 0 are dropped (with their \code{folds} entries); weights
    that are equal on the rows left are no weights, with either score.}
}
\value{
An object of class \code{"veltrask_cv"}: a list with \code{n_trees} (the
number of trees of the best round), \code{bandwidth} (or \code{NULL}),
\code{score}, \code{bandwidth_range}, \code{folds} (the fold id of every row),
\code{settings} and \code{n_obs}. Pass it to \code{veltrask(..., cv = )} to fit
the final model with these choices; a fit on data of another number of rows
gets a warning. \code{curve} holds the score of every round run (the mean
held-out pinball loss summed over the levels, or with \code{score =
"likelihood"} the mean held-out log-likelihood, in the units of \code{y}), and
\code{curve_label} says which; \code{plot} draws it with the chosen round
marked. \code{summary} adds the rows per fold and all settings.
\code{out_of_fold} holds every row's quantiles as the model of its fold
predicted them at the chosen number of trees (in order, on the scale of
\code{y}; \code{NULL} when no round ran) and \code{y} the responses: a fit
given this result on the same rows and levels calibrates itself on them
(cross-conformal, see \code{\link{veltrask}}, section Calibration), and
keeps the rest of the result without them.
}
\examples{
set.seed(1)
cv <- veltrask_cv(eruptions ~ waiting, data = faithful, folds = 4, n_rounds = 60)
cv
fit <- veltrask(eruptions ~ waiting, data = faithful, cv = cv)
predict(fit, data.frame(waiting = 70), type = "density", y = c(3, 4, 5))
# The density smoothed by the cross-validated Laplace bandwidth.
predict(fit, data.frame(waiting = 70), type = "density", y = c(3, 4, 5),
        bandwidth = fit$bandwidth)
}
