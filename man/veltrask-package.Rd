\name{veltrask-package}
\alias{veltrask-package}
\docType{package}
\title{Gradient-Boosted Multi-Quantile Trees and Smoothed Conditional Densities}
\description{
Fits gradient-boosted regression trees that predict \eqn{K} conditional
quantiles of a numeric response, at the levels \eqn{k/(K+1)}, in one model.
Every tree is grown on the pinball-loss gradient of one randomly drawn level,
and its leaves carry one correction per level. The number of trees, and the
bandwidth of a Laplace smoothing that turns the predicted quantiles into
conditional densities, are chosen by cross-validation.
}
\details{
The main functions are \code{\link{veltrask}} (fit), \code{\link{predict.veltrask}}
(quantiles and densities), \code{\link{veltrask_cv}} (number of trees and
bandwidth by cross-validation), \code{\link{veltrask_plot_fan}} and
\code{\link{veltrask_plot_density}} (pictures), and \code{\link{veltrask_trees}}
and \code{\link{veltrask_importance}} (inspection).

All randomness comes from R's random number generator, so \code{set.seed}
makes every fit and every cross-validation reproducible.
}
\examples{
set.seed(1)
cv <- veltrask_cv(eruptions ~ waiting, data = faithful, n_rounds = 50)
fit <- veltrask(eruptions ~ waiting, data = faithful, cv = cv)
predict(fit, data.frame(waiting = c(50, 80)))
}
\keyword{package}
