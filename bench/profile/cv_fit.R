# One veltrask_cv of flights at the package defaults (5 folds), a fixed
# number of rounds, for a stopwatch or a profiler:
#   Rscript bench/profile/cv_fit.R ROUNDS THREADS
# Prints the wall and CPU time with the trees and bandwidth chosen, so that
# two builds or thread counts can be compared for speed and equal results.
args <- commandArgs(trailingOnly = TRUE)
rounds <- if (length(args) >= 1) as.integer(args[1]) else 60L
threads <- if (length(args) >= 2) as.integer(args[2]) else 1L
.libPaths(c(file.path("bench", "lib"), .libPaths()))
source(file.path("bench", "R", "datasets.R"))
suppressPackageStartupMessages(library(veltrask))
d <- readRDS(dataset_path("flights"))
x <- d$x_train
y <- d$y_train
rm(d)
invisible(gc())
set.seed(2)
t0 <- proc.time()
cv <- veltrask_cv(x, y, folds = 5, n_rounds = rounds, patience = rounds, threads = threads)
t <- proc.time() - t0
cat(sprintf("cv of flights, %d rounds, %d threads: %.2f s wall, %.2f s CPU, %d trees, bandwidth %g, seed %s\n",
            rounds, threads, t[["elapsed"]], t[["user.self"]] + t[["sys.self"]], cv$n_trees,
            cv$bandwidth, paste(utils::head(.Random.seed, 3), collapse = " ")))
