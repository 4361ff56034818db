\name{veltrask_settings}
\alias{veltrask_settings}
\title{The Tuning Settings, Their Defaults and Bounds}
\description{
Lists every tuning setting of \code{\link{veltrask}} and
\code{\link{veltrask_cv}}: its default, the values it accepts and what it does.
The argument checks of both functions read their bounds from this table.
}
\usage{
veltrask_settings()
}
\value{
A data frame with one row per setting and columns \code{name},
\code{default}, \code{min}, \code{max} (the accepted range; whole-number
settings take whole numbers only, and \code{learning_rate} and
\code{sample_fraction} must be greater than their \code{min}) and
\code{help}. For \code{quantiles}, a vector of levels, \code{min} and
\code{max} bound each level (strictly), and its default \code{NA} stands for
\code{NULL}: the levels \eqn{k/(K+1)}. \code{feature_fraction} must be
greater than its \code{min} too. For \code{monotone_constraints}, one
direction per feature, \code{min} and \code{max} bound each direction (the
whole numbers -1, 0 and 1), and \code{NA} stands for \code{NULL}: no
constraint. \code{exact_sums} is \code{TRUE} or \code{FALSE}, shown as 1 and 0.
}
\seealso{\code{\link{veltrask}}, \code{\link{veltrask_cv}}.}
\examples{
veltrask_settings()[c("name", "default", "min", "max")]
}
