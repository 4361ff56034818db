\name{veltrask_plot_contributions}
\alias{veltrask_plot_contributions}
\alias{shapviz.veltrask}
\title{Plot Feature Contributions to Levels and to an Interval's Width}
\description{
Summarises over many rows how much each feature moves the predicted quantiles:
a beeswarm of every row's contribution to one level or combination of levels
(such as the width of an interval), or bars of the mean absolute contribution
per feature. A \code{shapviz} method hands the same contributions to the
\pkg{shapviz} package, whose plots then work from a fit.
}
\usage{
veltrask_plot_contributions(fit, newdata, of = NULL, kind = c("beeswarm", "bar"),
                            max_features = 12, col = NULL, main = NULL, ...,
                            contributions = NULL)

\method{shapviz}{veltrask}(object, X_pred, X = NULL, of = NULL, ...)
}
\arguments{
  \item{fit, object}{a fit made by \code{\link{veltrask}}.}
  \item{newdata, X_pred}{the rows whose contributions are shown, as for
    \code{\link{predict.veltrask}}.}
  \item{of}{the levels or combinations of levels, as for
    \code{predict(type = "contribution")}. By default: for the beeswarm the
    width between the lowest and the highest fitted level; for the bars the
    level nearest 0.5 (the median when fitted) and that width. For
    \code{shapviz}, by default every fitted level.}
  \item{kind}{\code{"beeswarm"}: a row of points per feature, one point per row
    of \code{newdata} at its contribution, coloured by the feature's value
    (low blue, high red, missing grey; categories in the order of their
    levels), spread vertically where they crowd; one level or combination
    only. \code{"bar"}: the mean absolute contribution of each feature, a bar
    per level or combination.}
  \item{max_features}{the most features shown; those with the largest mean
    absolute contribution to the first level or combination come first.}
  \item{col}{the colours: of the bars (one per level or combination), or the
    palette of the beeswarm (low to high values).}
  \item{main}{the title.}
  \item{...}{for the plot, further graphical parameters passed to
    \code{plot} (beeswarm) or \code{barplot}; they override the plot's own.
    For \code{shapviz}, unused (an error when given).}
  \item{contributions}{\code{NULL}, or the array
    \code{predict(fit, newdata, type = "contribution", of = of)} already
    computed.}
  \item{X}{the feature values \pkg{shapviz} shows (colours, axes): by
    default the rows' features as the fit sees them, one column per feature of
    \code{fit$features} (a formula's terms evaluated).}
}
\details{
The contributions are those of \code{predict(type = "contribution")}: exact
Shapley values of the features in each level's prediction (see
\code{\link{predict.veltrask}}, section Contributions), on the response's
scale. The width of an interval is explained by the difference of its two
levels' contributions, so a feature whose points lie right of zero in the
width's beeswarm widens the interval for those rows.

\code{shapviz(fit, X_pred)} (with \pkg{shapviz} loaded) returns a
\code{"shapviz"} object for one level or combination and an
\code{"mshapviz"} object, one element per level or combination named by it,
for several. Its SHAP values are the features' contributions and its
baseline the bias, so they add up to each row's raw fitted quantiles before
ordering (\code{predict(monotone = FALSE)}), which are the predicted ones
for every row whose levels do not cross. The method is registered when
\pkg{shapviz} is loaded.
}
\value{
\code{veltrask_plot_contributions}: invisibly, the matrix of mean absolute
contributions (features by levels or combinations). \code{shapviz}: a
\code{"shapviz"} or \code{"mshapviz"} object.
}
\seealso{\code{\link{veltrask_plot_breakdown}} for one row,
\code{\link{veltrask_partial}}, \code{\link{veltrask_importance}}.}
\examples{
data(airquality)
set.seed(1)
fit <- veltrask(Ozone ~ ., data = airquality[!is.na(airquality$Ozone), ], n_rounds = 60)
aq <- airquality[!is.na(airquality$Ozone), ]
veltrask_plot_contributions(fit, aq)                  # what widens the 10\%-90\% interval
veltrask_plot_contributions(fit, aq, kind = "bar")    # median and width side by side
veltrask_plot_contributions(fit, aq, of = c(median = "q0.5"))
\donttest{
if (requireNamespace("shapviz", quietly = TRUE)) {
  sv <- shapviz::shapviz(fit, X_pred = aq, of = c(width = "q0.9 - q0.1"))
  shapviz::sv_importance(sv, kind = "beeswarm")
}
}
}
