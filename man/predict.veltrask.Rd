\name{predict.veltrask}
\alias{predict.veltrask}
\title{Predict Conditional Quantiles or Densities}
\description{
Predicts the \eqn{K} conditional quantiles of new rows, or the smoothed
conditional density of the response at given values.
}
\usage{
\method{predict}{veltrask}(object, newdata, type = c("quantile", "density"),
        monotone = TRUE, y = NULL, bandwidth = NULL, ...,
        threads = NULL)
}
\arguments{
  \item{object}{a fit made by \code{\link{veltrask}}.}
  \item{newdata}{the rows to predict: a data frame (required for a fit made
    from a formula) or a matrix, with the columns used when fitting. Columns
    are matched by name (by position for a fit on a matrix without column
    names); categorical columns are coded by level name, and a level not seen
    when fitting is treated as missing, with a warning.}
  \item{type}{\code{"quantile"} for the predicted quantiles, \code{"density"}
    for conditional densities.}
  \item{monotone}{if \code{TRUE} (the default), the quantiles of every row are
    made non-decreasing by an isotonic regression across the levels (pool
    adjacent violators; rows already in order are unchanged). \code{FALSE}
    returns the model's raw values, which may cross. Densities always use the
    non-decreasing quantiles.}
  \item{y}{for \code{type = "density"}: a numeric vector of finite response
    values at which to evaluate every row's density.}
  \item{bandwidth}{for \code{type = "density"}: the scale \eqn{h > 0} of the
    Laplace smoothing. By default the bandwidth chosen by cross-validation when
    the fit was made with \code{cv = }; a fit without one needs it given.}
  \item{...}{unused; unknown arguments are an error.}
  \item{threads}{the number of threads for this call only (a whole number, at
    least 1); \code{NULL} uses \code{\link{veltrask_threads}()}. Results do not
    depend on it.}
}
\details{
The density of a row is that of a level drawn uniformly between the first and
the last quantile level, mapped through the row's quantile curve (straight
lines between the predicted quantiles), plus Laplace noise of scale
\code{bandwidth}. It needs at least two quantile levels and integrates to one.
}
\value{
For \code{type = "quantile"}, a matrix with one row per row of \code{newdata}
and one column per level, named by the level (\code{"10\%"}, \ldots). For
\code{type = "density"}, a matrix with one row per row of \code{newdata} and
one column per value of \code{y}.
}
\examples{
set.seed(1)
fit <- veltrask(eruptions ~ waiting, data = faithful, n_rounds = 60)
new <- data.frame(waiting = c(50, 80))
predict(fit, new)
grid <- seq(1, 6, by = 0.05)
dens <- predict(fit, new, type = "density", y = grid, bandwidth = 0.2)
rowSums(dens) * 0.05  # close to 1
}
