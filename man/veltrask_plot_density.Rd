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
(\code{"waiting = 50"}); otherwise by row number (\code{"row 2"}, or \code{"row 50"} for that subset).

For a fit with point masses (a count, or a response with exact zeros; see
\code{\link{predict.veltrask}}), each support point within the range of
\code{y} is drawn as a spike of height \eqn{P(Y = y)}, the rows side by
side around it; atoms within a continuous response are drawn as spikes over
the density of the continuous part (lines), on the same axis.}
\value{A list with \code{y}, the \code{density} matrix (a row per curve) and
the legend's \code{labels}, invisibly; for a fit with point masses also
\code{points} (the support points drawn) and \code{mass}, their
probabilities (a row per curve).}
\examples{
set.seed(1)
fit <- veltrask(eruptions ~ waiting, data = faithful, n_rounds = 60)
veltrask_plot_density(fit, data.frame(waiting = c(50, 65, 85)))
veltrask_plot_density(fit, data.frame(waiting = c(50, 65, 85)), smooth = 0.1)

# A count: spikes at the whole numbers.
set.seed(2)
visits <- data.frame(age = runif(500, 20, 80))
visits$n <- rpois(500, visits$age / 15)
count_fit <- veltrask(n ~ age, data = visits, n_rounds = 40)
veltrask_plot_density(count_fit, data.frame(age = c(30, 70)))
}
