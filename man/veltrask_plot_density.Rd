\name{veltrask_plot_density}
\alias{veltrask_plot_density}
\title{Plot Predicted Conditional Densities}
\description{
Draws the predicted conditional density of the response for chosen rows.
}
\usage{
veltrask_plot_density(fit, newdata, rows = NULL, y = NULL, bandwidth = NULL,
                      xlab = NULL, main = "Predicted conditional densities", ...)
}
\arguments{
  \item{fit}{a fit made by \code{\link{veltrask}}.}
  \item{newdata}{the data, as for \code{\link{predict.veltrask}}.}
  \item{rows}{the row numbers of \code{newdata} to draw; by default the first
    four.}
  \item{y}{the response values at which to evaluate the densities; by default
    300 points spanning the rows' predicted quantiles, widened by four
    bandwidths on each side.}
  \item{bandwidth}{the smoothing bandwidth; by default the fit's
    cross-validated one.}
  \item{xlab, main}{axis label and title.}
  \item{...}{further graphical parameters passed to \code{matplot}; they
    override the plot's own (such as \code{col}, \code{ylab}, \code{type}).}
}
\details{The curves are labelled by the row names of \code{newdata} when it has
real ones, otherwise by row number.}
\value{A list with \code{y} and the \code{density} matrix, invisibly.}
\examples{
set.seed(1)
fit <- veltrask(eruptions ~ waiting, data = faithful, n_rounds = 60)
veltrask_plot_density(fit, data.frame(waiting = c(50, 65, 85)), bandwidth = 0.15)
}
