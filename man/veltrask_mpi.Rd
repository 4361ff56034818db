\name{veltrask_mpi}
\alias{veltrask_mpi}
\alias{veltrask_mpi.default}
\alias{veltrask_mpi.formula}
\alias{veltrask_mpi_info}
\alias{veltrask_mpi_finalize}
\title{Fit One Model on Rows Spread over the Ranks of an MPI Job}
\description{
Fits one veltrask model on rows that are spread over several processes, on one
machine or many, through MPI. Every process (rank) of the job runs the same R
script, as with pbdMPI: it reads its own part of the rows (its shard, with all
of the features) and calls \code{veltrask_mpi()} with the same settings after
\code{set.seed()} with the same seed. Every rank then returns the same
ordinary fit, which predicts, calibrates, prints and saves on one machine like
a fit of \code{\link{veltrask}}.
}
\usage{
veltrask_mpi(x, ...)

\method{veltrask_mpi}{default}(x, y, n_quantiles = 9, n_rounds = NULL, learning_rate = 0.1,
  max_depth = NULL, min_node_size = 20, sample_fraction = 0.8, max_bins = 255,
  patience = 30, valid = NULL, verbose = NULL, ..., quantiles = NULL,
  category_smoothing = 1, tolerance = 0, early_stopping = TRUE, calibrate = TRUE,
  threads = NULL, feature_fraction = 1, bins = NULL, support = "auto",
  exact_sums = FALSE)

\method{veltrask_mpi}{formula}(formula, data = NULL, subset = NULL, na.action = NULL, ...,
  valid = NULL)

veltrask_mpi_info()

veltrask_mpi_finalize()
}
\arguments{
  \item{x}{this rank's features (a data frame or a matrix, as for
    \code{\link{veltrask}}), or a formula.}
  \item{formula}{a formula, as for \code{\link{veltrask}}; the same on every
    rank.}
  \item{y}{this rank's responses.}
  \item{data}{this rank's rows, a data frame holding the variables of the
    formula.}
  \item{subset, na.action}{as for \code{\link{veltrask}}, applied to this rank's
    rows.}
  \item{n_quantiles, n_rounds, learning_rate, max_depth, min_node_size,
    sample_fraction, max_bins, patience, quantiles, category_smoothing,
    tolerance, feature_fraction, exact_sums}{the settings of
    \code{\link{veltrask}}, the same on every rank. Defaults that follow the number of rows (\code{n_rounds},
    \code{max_depth}) follow the rows of all shards together.}
  \item{early_stopping}{as for \code{\link{veltrask}}, except that a
    distributed fit always stops early on held-out rows (\code{TRUE},
    \code{"holdout"} or a share; there is no \code{"cv"}), whatever the
    number of rows: below 20 000 rows it fits what
    \code{veltrask(early_stopping = "holdout")} fits, not
    \code{veltrask()}'s cross-validated default.}
  \item{valid}{this rank's validation rows (as for \code{\link{veltrask}}), or
    \code{NULL} for none on this rank; early stopping reads the loss over the
    validation rows of all ranks when any rank has some.}
  \item{verbose}{\code{TRUE} shows a progress line on rank 0.}
  \item{calibrate}{as for \code{\link{veltrask}}: the fit calibrates itself on
    the held-out (or validation) rows of all ranks, which every rank gathers
    with the model's predictions for them, each half of them at the round the
    other half chose (their losses summed over the ranks).}
  \item{support}{as for \code{\link{veltrask}}, the same on every rank: where
    the distribution puts point masses, found in (or checked against) the
    responses of all shards; the rule of \code{"auto"} reads their range,
    quantiles, distinct values and the shares at their ends over all ranks.}
  \item{threads}{threads each rank uses (see \code{\link{veltrask_threads}}).}
  \item{bins}{\code{NULL} (the ranks agree on the bins of the numeric features
    from the rows of all shards), or the cut values of every numeric feature as
    a list named by feature, on the features' own scale, such as
    \code{fit$shards$bins} of an earlier distributed fit: a value goes to the
    lowest bin whose cut is at or above it.}
  \item{...}{for the formula method, settings passed on; otherwise unused (an
    error names any argument given here).}
}
\details{
\strong{How the ranks fit one model.} The ranks agree on the columns, their
types and the levels of every factor (character columns take the values of all
shards), then on everything a fit of all rows together reads from the data:
each numeric column's offset, its bins (the same cut values as a fit of all
rows would choose, selected exactly across the shards), the response's scale
and the starting quantiles. The rows of all shards, taken shard by shard in
rank order, are the rows of the fit: its held-out rows for early stopping and
every round's sample are drawn over them, with the same random numbers a fit
of those rows on one process draws, each rank keeping its own. Every node's
histogram is summed over the ranks in rank order, so every rank chooses the
same split and partitions its own rows; each leaf's quantiles are the order
statistics of the residuals of all shards, selected with a few small messages;
the losses that drive early stopping are summed over the ranks' held-out rows.

A fit on one rank is the fit of \code{\link{veltrask}} on the same rows, byte
for byte. So is a fit on any number of ranks with \code{exact_sums = TRUE},
at any levels, against \code{veltrask(exact_sums = TRUE)} of the same rows
with the same bins and seed: every histogram cell then counts its rows of
each of the round's two gradient values, and counts add up exactly in any
order, so the ranks' summed histograms are the one process's, bit for bit (on
the package's tests at the default nine levels, 2 and 3 ranks: the same
trees, every split the same, the same model bytes and predictions). Without
it, a fit on any number of ranks is still the one-process fit when the levels are
\eqn{k / (K + 1)} with \eqn{K + 1} a power of two (\code{n_quantiles} 1, 3,
7, 15, ...): its gradients then have so few binary digits that every
histogram sum is exact in any order, as long as no tree node holds more than
\eqn{2^{24} / K^2}{2^24 / K^2} sampled rows (1.8 million for \eqn{K = 3},
340 000 for \eqn{K = 7}). With other levels, sums of histograms over the ranks round
differently from sums over all rows in one pass; where two splits score the
same but for rounding (which pinball gradients, two values per round, make
common in small nodes) the ranks and a fit on one process may pick different
ones, and the trees after it differ (on the package's tests at nine levels,
2 and 3 ranks keep the one-process split feature at about two thirds of the
nodes, and the number of trees may differ). The fit is as good (a test
pinball loss within 0.1 \% of the one-process fit), and the same ranks with
the same seed always give the same fit, bit for bit. \code{exact_sums} costs
no time (a tree takes about 4 \% fewer instructions) and moves the loss as
little as rounding does (see
\code{\link{veltrask}}).

Not available over several ranks: case weights, a finite \code{leaf_budget}
(every sampled row takes part in the leaf quantiles), monotone constraints and
cross-validation.

\strong{MPI.} The package must be built with MPI (its \code{configure} finds
an MPI library through \code{mpicc} or \code{pkg-config} when the package is
installed from source); \code{veltrask_mpi_info()$built} tells. The first
\code{veltrask_mpi()} of an R process starts MPI unless another package
(pbdMPI, Rmpi) started it, and makes a communicator of its own (a duplicate of
\code{MPI_COMM_WORLD}), so its messages never meet those of other MPI code. MPI
started by veltrask ends when R ends, or with \code{veltrask_mpi_finalize()};
MPI started by another package is left to it.

\strong{Failures.} Settings, seeds, columns, types and levels that differ
between ranks, and data that one rank cannot fit, stop every rank with the same
error, naming the first rank that differs. A rank that fails during the
boosting rounds, or is interrupted in R's code, ends the whole job (with
\code{MPI_Abort}, after saying why on its standard error); an interrupt during
the rounds stops every rank with an error at the end of the round. A rank that
waits longer than the option \code{veltrask.mpi_timeout} (600 seconds by
default; \code{Inf} waits for ever) for the others at one step ends the job: a
rank that died without MPI noticing, or that never calls the fit, cannot leave
the others waiting. A rank whose process is killed ends the job through
\code{mpirun}.

\strong{Memory.} Each rank holds its shard (the features as doubles and their
bin codes) and the per-row buffers of the fit for its rows, plus 5 bytes per
row of all shards for the shuffle of every round's sample and, for the
self-calibration, the held-out rows' predictions of all shards (K + 1 doubles
a row; \code{calibrate = FALSE} leaves them out); a rank whose part
would not fit in its free memory stops every rank with the estimate.
}
\value{
\code{veltrask_mpi()}: a fit of class \code{"veltrask"} (see
\code{\link{veltrask}}), the same on every rank, with one more element,
\code{shards}: \code{rows}, the number of training rows of every rank;
\code{bins}, the cut values every shard's numeric features were binned at (by
feature); and \code{traffic}, the bytes all ranks sent (node histograms, leaf
quantiles, other) in the last fit of the call.

\code{veltrask_mpi_info()}: a list with \code{built} (the package was built
with MPI), \code{running}, \code{finalized}, \code{rank} and \code{size} (of
\code{MPI_COMM_WORLD}, \code{NA} unless MPI runs) and \code{started_here}
(veltrask started MPI). \code{veltrask_mpi_finalize()}: \code{TRUE}
(invisibly) when it finalised MPI, \code{FALSE} when veltrask had not started
it.
}
\seealso{
\code{vignette("cluster", package = "veltrask")} for a script, its
\code{mpirun} and Slurm commands, and what to expect of the time and messages
on many machines.
}
\examples{
veltrask_mpi_info()$built

\dontrun{
# fit.R, run as: mpirun -np 4 Rscript fit.R
library(veltrask)
rank <- as.integer(Sys.getenv("OMPI_COMM_WORLD_RANK"))
shard <- readRDS(sprintf("shard-\%d.rds", rank))   # this rank's rows
set.seed(1)                                        # the same seed on every rank
fit <- veltrask_mpi(price ~ ., data = shard)
if (rank == 0) saveRDS(fit, "fit.rds")             # an ordinary veltrask fit
}
}
