\name{veltrask_plot_fan}
\alias{veltrask_plot_fan}
\title{Quantile Fan of Predictions}
\description{
Draws the predicted quantiles of \code{newdata} as nested bands, against one
numeric feature or against the row order. Along one feature of a fit of
several, the fan is the partial dependence on that feature.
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
inner bands are darker. When the median is a fitted level it is drawn as a
line. The quantiles are the non-decreasing ones of \code{predict}.

What is drawn along \code{along}: when it names a column that is the fit's
only variable (or a column the fit does not use), or is a vector, or is
\code{NULL}, every row's own predicted quantiles, in the order of
\code{along}. When it names one of several variables of the fit, the rows'
own quantiles also move with the other variables and would zigzag; the fan is
then the partial dependence on that variable (\code{\link{veltrask_partial}}
on 50 values evenly spaced over its range in \code{newdata}): the quantiles
of all rows of \code{newdata} with the variable set to each value, averaged
level by level. The points of \code{y} are the rows' observed responses in
both cases.
}
\value{Invisibly, what was drawn: the predicted quantiles of the rows, or
the \code{veltrask_partial} object of the partial dependence.}
\examples{
set.seed(1)
fit <- veltrask(eruptions ~ waiting, data = faithful, n_rounds = 60)
veltrask_plot_fan(fit, faithful, along = "waiting", y = faithful$eruptions)

# Along one of several variables: the partial dependence on it.
data(airquality)
aq <- airquality[!is.na(airquality$Ozone), ]
fit2 <- veltrask(Ozone ~ ., data = aq, n_rounds = 60)
veltrask_plot_fan(fit2, aq, along = "Temp", y = aq$Ozone)
}
