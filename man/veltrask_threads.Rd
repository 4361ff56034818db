\name{veltrask_threads}
\alias{veltrask_threads}
\alias{veltrask_set_threads}
\title{Number of Threads}
\description{
Get or set the number of threads that fitting, cross-validation, prediction and
densities may use. Results are identical bit for bit whatever the number of
threads: threads share out whole features or whole rows, every sum keeps its
order, and every random draw is made on the calling thread.
}
\usage{
veltrask_threads()

veltrask_set_threads(n = NULL)
}
\arguments{
  \item{n}{a whole number of threads, at least 1; more threads than cores is
    allowed but slower. \code{NULL} restores the value the package starts with.}
}
\details{
The setting is the R option \code{veltrask.threads}. When the package is
loaded and the option is not already set, it is set from the environment
variable \code{VELTRASK_NUM_THREADS} when that holds a positive whole number
(otherwise a warning is given and it is ignored), and else to the number of
processors this R process may run on (respecting CPU affinity), capped by the
environment variable \code{OMP_THREAD_LIMIT} when set.

The \code{threads} argument of \code{\link{veltrask}}, \code{\link{veltrask_cv}}
and \code{\link[=predict.veltrask]{predict}} sets the number for that call only.

Small work stays on one thread: a tree node with few rows, a prediction of a
few thousand rows or a density of a few rows does not start threads, so small
data sets (and the examples of this package) run single-threaded whatever the
setting. A call starts its threads the first time it shares work out and
ends them before it returns. When the system refuses to start one (a limit
on threads or on memory), the call stops with an error that says so.

Between two pieces of shared work a thread waits asleep, so that on a
machine other jobs keep busy a waiting thread takes no core from them. The
option \code{veltrask.spin} (a whole number of microseconds, 0 to 10 000;
unset: 0) lets waiting threads spin that long before they sleep, which can
help on an idle machine, where a sleeping thread takes some microseconds to
wake; results do not depend on it.
}
\value{
\code{veltrask_threads()}: the current number, an integer.
\code{veltrask_set_threads()}: the previous number, invisibly.
}
\seealso{\code{\link{veltrask}}, \code{\link{veltrask_cv}}, \code{\link{predict.veltrask}}}
\examples{
veltrask_threads()
old <- veltrask_set_threads(2)
veltrask_threads()
veltrask_set_threads(old)

# For one call only
set.seed(1)
fit <- veltrask(eruptions ~ waiting, data = faithful, n_rounds = 20, threads = 1)
}
