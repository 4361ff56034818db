\name{veltrask_plot_breakdown}
\alias{veltrask_plot_breakdown}
\title{One Row's Quantiles Built Up Feature by Feature}
\description{
A waterfall of one row across all levels: from the bias (the quantiles
expected with no feature known) down to the row's predicted quantiles, one
step per feature, each step adding that feature's contribution to every
level. The nested bands show how each feature shifts and widens or narrows
the row's intervals.
}
\usage{
veltrask_plot_breakdown(fit, newdata, row = 1, max_features = 8, col = "steelblue",
                        main = NULL, ...)
}
\arguments{
  \item{fit}{a fit made by \code{\link{veltrask}}.}
  \item{newdata}{data holding the row, as for \code{\link{predict.veltrask}}.}
  \item{row}{the row number in \code{newdata}.}
  \item{max_features}{the most features given a step of their own: those
    that move some level the most; the others share one step.}
  \item{col}{the colour of the bands and of the median.}
  \item{main}{the title.}
  \item{...}{further graphical parameters passed to \code{plot}; they
    override the plot's own.}
}
\details{
Each step shows the quantiles after adding the contributions
(\code{predict(type = "contribution")}) of the features above it, as
nested bands between symmetric levels (inner bands darker), the median as a
dark mark when it is fitted, and grey lines following each level from step
to step. Where the row's raw quantiles crossed, putting them in order is a
step of its own, and so is a calibrated fit's calibration, so that the last
step is the row's predicted quantiles. The right margin gives the width between the lowest and the highest
level at the bias and at the prediction, and in between how much each step
changed it: the steps whose numbers are large are why the row's interval is
wide (or narrow). The order of the features and the path through them are
one of many; each step is the feature's Shapley value, which averages over
every order.
}
\value{Invisibly, a list: \code{steps}, a data frame of the quantiles after
each step (a column per level, the last row the prediction), and
\code{labels}, the steps' labels.}
\seealso{\code{\link{veltrask_plot_contributions}}, \code{\link{predict.veltrask}}.}
\examples{
data(airquality)
aq <- airquality[!is.na(airquality$Ozone), ]
set.seed(1)
fit <- veltrask(Ozone ~ ., data = aq, n_rounds = 60)
wide <- which.max(apply(predict(fit, aq), 1, function(q) q[9] - q[1]))
veltrask_plot_breakdown(fit, aq, row = wide)
}
