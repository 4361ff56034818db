# One veltrask fit of flights at the package defaults, one thread, for a
# profiler to watch or a stopwatch:
#   Rscript bench/profile/rounds_fit.R ROUNDS [REPEATS] [THREADS]
# Prints each fit's CPU time and a checksum of its loss and predictions, so
# two builds can be compared for identical results as well as speed.
args <- commandArgs(trailingOnly = TRUE)
rounds <- if (length(args) >= 1) as.integer(args[1]) else 40L
repeats <- if (length(args) >= 2) as.integer(args[2]) else 1L
threads <- if (length(args) >= 3) as.integer(args[3]) else 1L
.libPaths(c(file.path("bench", "lib"), .libPaths()))
source(file.path("bench", "R", "datasets.R"))
suppressPackageStartupMessages(library(veltrask))
d <- readRDS(dataset_path("flights"))
x <- d$x_train
y <- d$y_train
rm(d)
invisible(gc())
for (i in seq_len(repeats)) {
  set.seed(1)
  t0 <- proc.time()
  fit <- veltrask(x, y, n_rounds = rounds, threads = threads)
  t1 <- proc.time()
  p <- predict(fit, x[1:2000, ])
  # The saved model's bytes, the loss history, the tail indices and some
  # predictions, all bit for bit.
  f <- tempfile()
  writeBin(serialize(list(fit$bytes, fit$loss, fit$tail_index, p), NULL, xdr = TRUE), f)
  cat(sprintf("%d rounds, %d threads: %.2f s CPU, %.2f s wall, %d trees, digest %s\n", rounds,
              threads, sum((t1 - t0)[c("user.self", "sys.self")]), (t1 - t0)[["elapsed"]],
              fit$n_trees, unname(tools::md5sum(f))))
  unlink(f)
}
