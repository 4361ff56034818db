\name{veltrask_trees}
\alias{veltrask_trees}
\title{The Nodes of Every Tree}
\description{
Lists every node of every tree of a fit.
}
\usage{
veltrask_trees(fit)
}
\arguments{
  \item{fit}{a fit made by \code{\link{veltrask}}.}
}
\value{
A data frame with one row per node:
  \item{tree, node}{the tree (from 1) and the node within it (the root is 1).}
  \item{leaf}{whether the node is a leaf.}
  \item{feature}{the feature an inner node splits on (\code{NA} for leaves).}
  \item{threshold}{numeric splits: rows with a value less than or equal to it
    go left. It is in the units of the column (for dates and times, their
    numeric value; for ordered factors, the level code); the trees compare the
    column minus its stored offset in single precision, so a value within
    rounding of the threshold may go either way.}
  \item{categories}{categorical splits: the levels that go left (a list
    column); other levels go right.}
  \item{missing}{\code{"left"} or \code{"right"}: where missing values, and
    categories not covered by the split, go.}
  \item{left, right}{the child nodes of an inner node.}
  \item{weight}{the node's weight, the mean gradient of its rows when the tree
    was grown.}
  \item{values}{a leaf's \eqn{K} values (a list column), in the units of the
    response; a leaf contributes \code{weight * values * learning_rate} to
    every row that reaches it. Empty for inner nodes and for leaves that no
    sampled row reached.}
  \item{cover}{the training weight that reached the node in the tree's
    round: the number of sampled rows (their summed weights in a weighted
    fit), for a leaf those that reach it by the prediction's rule; an inner
    node's is the sum of its children's. Feature contributions
    (\code{predict(type = "contribution")}) average over the trees by these.
    \code{NA} for a fit saved by an earlier version of veltrask.}
The data frame has two attributes: \code{base}, the \eqn{K} starting
quantiles (in the units of the response), and \code{learning_rate}, as the
model stores it (in single precision). The unsorted quantiles that
\code{predict(fit, newdata, monotone = FALSE)} returns for a row are
\code{base} plus the contributions of the leaf it reaches in every tree.
}
\examples{
set.seed(1)
fit <- veltrask(eruptions ~ waiting, data = faithful, n_rounds = 5, max_depth = 2)
head(veltrask_trees(fit))
}
