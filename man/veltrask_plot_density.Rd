\name{veltrask_plot_density}
\alias{veltrask_plot_density}
\title{Plot Predicted Conditional Densities}
\description{
Draws the predicted conditional density of the response for chosen rows.
}
\usage{
veltrask_plot_density(fit, newdata, rows = NULL, y = NULL, bandwidth = NULL,
                      xlab = NULL, main = "Predicted conditional densities", ...,
                      smooth = NULL)
}
\arguments{
  \item{fit}{a fit made by \code{\link{veltrask}}.}
  \item{newdata}{the data, as for \code{\link{predict.veltrask}}.}
  \item{rows}{the row numbers of \code{newdata} to draw; by default the first
    four.}
  \item{y}{the response values at which to evaluate the densities; by default
    400 points from the lowest 0.5\% to the highest 99.5\% quantile of the
    rows drawn (the range of their fitted quantiles where a calibration on few
    rows leaves those infinite).}
  \item{bandwidth}{\code{NULL} (the default) or the scale of the older
    Laplace smoothing, as in \code{\link{predict.veltrask}}.}
  \item{smooth}{\code{NULL} (the default: no smoothing) or a share of each
    row's spread by which to smooth, as in \code{\link{predict.veltrask}}.}
  \item{xlab, main}{axis label and title.}
  \item{...}{further graphical parameters passed to \code{matplot}; they
    override the plot's own (such as \code{col}, \code{ylab}, \code{type}).}
}
\details{The densities are those \code{predict(type = "density")} gives: by
default the distribution defined by the fitted quantiles, whose density is a
step function (constant between neighbouring fitted quantiles), calibrated
when the fit is; with \code{smooth} or \code{bandwidth} the smoothed one
(uncalibrated). The curves are labelled by the row names of \code{newdata}
when it has real ones (the numbers a subset such as \code{d[c(10, 50), ]}
keeps count as row numbers); otherwise, when the rows drawn differ in one of the
fit's variables only (or \code{newdata} holds one), by that variable's values
(\code{"waiting = 50"}); otherwise by row number (\code{"row 2"}, or \code{"row 50"} for that subset).}
\value{A list with \code{y}, the \code{density} matrix (a row per curve) and
the legend's \code{labels}, invisibly.}
\examples{
set.seed(1)
fit <- veltrask(eruptions ~ waiting, data = faithful, n_rounds = 60)
veltrask_plot_density(fit, data.frame(waiting = c(50, 65, 85)))
veltrask_plot_density(fit, data.frame(waiting = c(50, 65, 85)), smooth = 0.1)
}
