\name{veltrask_parsnip_fit}
\alias{veltrask_parsnip_fit}
\alias{veltrask-parsnip}
\title{veltrask as a parsnip Engine for Boosted Trees}
\description{
With the \pkg{parsnip} package installed, veltrask is an engine of
\code{parsnip::boost_tree()} in the \code{"quantile regression"} mode, so it
can be fitted, predicted and tuned with \pkg{parsnip}, \pkg{workflows} and
\pkg{tune}. The engine is registered whenever both packages are loaded.
\code{veltrask_parsnip_fit()} is the function the engine calls to fit; it is
not meant to be called directly.
}
\usage{
veltrask_parsnip_fit(x, y, quantile_levels, weights = NULL, ...)
}
\arguments{
  \item{x}{a data frame of predictors (factors are kept as categorical
    predictors, not turned into indicator columns).}
  \item{y}{the numeric response. The fit is labelled (in \code{print()} and
    plots) with the response's name that parsnip knows: the left-hand side of
    the formula given to \code{fit()}, or the column name of a one-column
    data frame given to \code{fit_xy()}; otherwise \code{"y"}.}
  \item{quantile_levels}{the levels given to
    \code{set_mode("quantile regression", quantile_levels = )}.}
  \item{...}{settings of \code{\link{veltrask}}: the main arguments of
    \code{boost_tree()} under their veltrask names, and the engine arguments
    given to \code{set_engine("veltrask", ...)}.}
  \item{weights}{case weights, which parsnip passes from \code{case_weights}
    (\code{hardhat::importance_weights()} or \code{frequency_weights()}):
    the engine declares them; see \code{\link{veltrask}}.}
}
\details{
The main arguments of \code{boost_tree()} map to veltrask's settings:
\tabular{ll}{
  \code{trees} \tab \code{n_rounds} \cr
  \code{tree_depth} \tab \code{max_depth} \cr
  \code{learn_rate} \tab \code{learning_rate} \cr
  \code{min_n} \tab \code{min_node_size} \cr
  \code{sample_size} \tab \code{sample_fraction}, the proportion (0 to 1) of the
    training rows each tree is grown on (\pkg{parsnip} passes a proportion) \cr
  \code{stop_iter} \tab \code{patience}, with early stopping on \cr
  \code{mtry} \tab \code{feature_fraction}: \code{mtry} features of the
    \eqn{p} predictors per tree become the share \code{mtry / p} (more than
    \eqn{p} uses all of them, with a warning) \cr
}
All of them can be \code{tune()}d; \code{sample_size} uses
\code{dials::sample_prop()} over 0.5 to 1, \code{mtry} \code{dials::mtry()},
whose range \pkg{tune} finalizes from the predictors.

The number of trees follows what a tidymodels user asks for. \code{trees}
alone grows exactly that many trees (\code{early_stopping = FALSE}), so
tuning \code{trees} tunes the number of trees. \code{stop_iter} turns early
stopping on, as veltrask's default does it (below 20 000 training rows a
5-fold cross-validation, from 20 000 rows 10\% of the rows held out): it stops
once \code{stop_iter} rounds pass without a lower out-of-fold (or held-out)
loss and keeps the best number of trees (see \code{early_stopping} in
\code{\link{veltrask}}), with
\code{trees} as the cap when it is given too (the engine argument
\code{patience} acts as \code{stop_iter}). Below 400 training rows nothing
is cross-validated or held out, so \code{stop_iter} has no effect there, with a warning. With
neither, the fit stops early by veltrask's own defaults (patience 30). An
engine argument \code{early_stopping} overrides this.

\code{loss_reduction} has no counterpart and is ignored. Any other argument
of \code{\link{veltrask}} (such as \code{quantiles}, \code{max_bins},
\code{tolerance}, \code{category_smoothing}, \code{monotone_constraints},
\code{valid}) is an engine argument of \code{set_engine("veltrask", ...)}.
Settings left unset keep veltrask's defaults.

The engine fits exactly the requested levels: \code{quantile_levels}
(sorted, without duplicates) become veltrask's \code{quantiles}, so
\code{c(0.025, 0.5, 0.975)} fits three levels, not a grid that holds them.
The predicted distribution needs nothing more. The engine arguments
\code{quantiles} or \code{n_quantiles} (the grid \eqn{k/(K+1)}) choose other
fitted levels instead; requested levels that are not among them are then
predicted with \code{predict(fit, quantiles = )} from the fit's predicted
distribution (straight lines between the fitted quantiles, tails beyond them;
see \code{\link{predict.veltrask}}).

\code{predict()} returns a tibble with one column \code{.pred_quantile} of
class \code{hardhat::quantile_pred}, holding the requested levels (the
same numbers as \code{predict(fit, newdata, quantiles = quantile_levels)}):
quantiles of the fit's calibrated distribution, since fits calibrate
themselves on the rows that chose their trees (see \code{\link{veltrask}}, section
Calibration); the engine argument \code{calibrate = FALSE} fits without.
Under the same \code{set.seed()}, a fit through \pkg{parsnip} is the same
model as \code{veltrask(x, y, ...)} with the mapped settings. A parsnip fit or
a workflow saved with \code{saveRDS()} predicts the same after
\code{readRDS()}.
}
\value{
A fit made by \code{\link{veltrask}}.
}
\seealso{\code{\link{veltrask}}, \code{\link{predict.veltrask}}.}
\examples{
if (requireNamespace("parsnip", quietly = TRUE) &&
    requireNamespace("hardhat", quietly = TRUE)) {
  spec <- parsnip::boost_tree(trees = 50, learn_rate = 0.1)
  spec <- parsnip::set_engine(spec, "veltrask")
  spec <- parsnip::set_mode(spec, "quantile regression",
                            quantile_levels = c(0.1, 0.5, 0.9))
  set.seed(1)
  tm <- parsnip::fit(spec, eruptions ~ waiting, data = faithful)
  predict(tm, data.frame(waiting = c(50, 80)))
}
}
