\name{veltrask_plot_fan}
\alias{veltrask_plot_fan}
\title{Quantile Fan of Predictions}
\description{
Draws the predicted quantiles of \code{newdata} as nested bands, against one
numeric feature or against the row order.
}
\usage{
veltrask_plot_fan(fit, newdata, along = NULL, y = NULL, col = "steelblue",
                  xlab = NULL, ylab = NULL, main = "Predicted quantiles", ...)
}
\arguments{
  \item{fit}{a fit made by \code{\link{veltrask}}.}
  \item{newdata}{the rows to predict, as for \code{\link{predict.veltrask}}
    (data frames, tibbles and data.tables alike).}
  \item{along}{\code{NULL} (row order), the name of a numeric, Date or
    POSIXct column of \code{newdata}, or such a vector with one value per row;
    dates and times are shown as such on the axis.}
  \item{y}{optional observed responses, one per row, drawn as points.}
  \item{col}{the colour of the bands and the median line.}
  \item{xlab, ylab, main}{axis labels and title.}
  \item{...}{further graphical parameters passed to \code{plot}; they
    override the plot's own.}
}
\details{
Band \eqn{i} joins the \eqn{i}-th lowest and the \eqn{i}-th highest quantile;
inner bands are darker. With an odd number of levels the median is drawn as a
line. The quantiles are the non-decreasing ones of \code{predict}.
}
\value{The predicted quantiles, invisibly.}
\examples{
set.seed(1)
fit <- veltrask(eruptions ~ waiting, data = faithful, n_rounds = 60)
veltrask_plot_fan(fit, faithful, along = "waiting", y = faithful$eruptions)
}
