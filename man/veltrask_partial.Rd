\name{veltrask_partial}
\alias{veltrask_partial}
\alias{print.veltrask_partial}
\alias{plot.veltrask_partial}
\title{Partial Dependence of Every Level on One Feature}
\description{
Sets one feature of every row of \code{data} to each value of a grid in
turn, predicts the rows' quantiles and averages them level by level: the
fan of quantiles along the feature, with the other features as the data
have them. For a sample of rows it also keeps each row's own curves
(individual conditional expectation, ICE).
}
\usage{
veltrask_partial(fit, data, feature, grid = NULL, n_grid = 20, ice = 0,
                 calibrated = TRUE, threads = NULL)

\method{plot}{veltrask_partial}(x, ice_level = NULL, col = "steelblue", xlab = NULL,
     ylab = NULL, main = NULL, ...)

\method{print}{veltrask_partial}(x, ...)
}
\arguments{
  \item{fit}{a fit made by \code{\link{veltrask}}.}
  \item{data}{the rows to average over (a data frame, or a matrix for a fit
    on a matrix), as for \code{\link{predict.veltrask}}; the training data or
    a sample of them is usual.}
  \item{feature}{the name of the column of \code{data} to vary: a variable
    of the fit's formula, or a feature of a fit on a data frame or matrix.}
  \item{grid}{the values to set it to. By default every level of a factor,
    character or logical column, and for a numeric, Date or POSIXct column
    \code{n_grid} evenly spaced values from its 1st to its 99th percentile in
    \code{data} (its distinct values there when they are fewer).}
  \item{n_grid}{the number of grid values of a numeric column.}
  \item{ice}{the number of rows of \code{data}, drawn at random (set a seed
    to repeat it), whose own quantiles are kept at every grid value.}
  \item{calibrated}{as for \code{\link{predict.veltrask}}: whether a
    calibrated fit's quantiles are calibrated.}
  \item{threads}{the number of threads for this call, as for
    \code{\link{predict.veltrask}}.}
  \item{x}{a \code{veltrask_partial} object.}
  \item{ice_level}{the fitted level whose ICE curves are drawn; by default
    the one nearest 0.5.}
  \item{col}{the colour of the bands and of the median line.}
  \item{xlab, ylab, main}{axis labels and title.}
  \item{...}{for the plot, graphical parameters passed to \code{plot}; for
    print, unused.}
}
\details{
The averaged quantiles at a grid value are the means, level by level, of the
rows' (ordered) quantiles with the feature set to that value: each is a
partial dependence function of that level. They are in order at every value,
but they are averages of quantiles, not the quantiles of the mixture of the
rows' distributions. An interval that widens along the feature in the plot
says that, the other features held as they are in the data, the feature
moves the spread. The plot draws the fan as nested bands along a numeric
feature, as nested boxes at each level of a categorical one, and the ICE
curves of one level in grey; it is what \code{\link{veltrask_plot_fan}}
draws along one feature of a fit of several.
}
\value{
A list of class \code{veltrask_partial}: \code{feature}, \code{grid} (the
values, of the column's kind), \code{quantiles} (a matrix, one row per grid
value, one column per level), \code{ice} (\code{NULL}, or an array of the
sampled rows by grid values by levels), \code{ice_rows} (their row numbers
in \code{data}), \code{n_rows}, \code{response}, \code{levels} and
\code{calibrated}.
}
\seealso{\code{\link{veltrask_plot_fan}}, \code{\link{veltrask_plot_contributions}}.}
\examples{
data(airquality)
aq <- airquality[!is.na(airquality$Ozone), ]
set.seed(1)
fit <- veltrask(Ozone ~ ., data = aq, n_rounds = 60)
pd <- veltrask_partial(fit, aq, "Temp", ice = 15)
pd
plot(pd)
aq$Month <- factor(month.abb[aq$Month], levels = month.abb[5:9])
fit_month <- veltrask(Ozone ~ ., data = aq, n_rounds = 60)
plot(veltrask_partial(fit_month, aq, "Month"))
}
