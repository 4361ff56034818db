# One veltrask fit with the benchmark's settings, for a profiler to watch:
#   Rscript bench/profile/fit_once.R DATASET ROUNDS
# Prints the fit's wall and CPU time.
args <- commandArgs(trailingOnly = TRUE)
ds <- if (length(args) >= 1) args[1] else "synth_1M"
rounds <- if (length(args) >= 2) as.integer(args[2]) else 20L
.libPaths(c(file.path("bench", "lib"), .libPaths()))
source(file.path("bench", "R", "datasets.R"))
suppressPackageStartupMessages(library(veltrask))
d <- readRDS(dataset_path(ds))
x <- d$x_train
y <- d$y_train
rm(d)
invisible(gc())
# With a gate directory, wait until the profiler is attached: loading the
# data is not part of the fit.
gate <- Sys.getenv("FIT_GATE")
if (nzchar(gate)) {
  writeLines(as.character(Sys.getpid()), file.path(gate, "ready"))
  while (!file.exists(file.path(gate, "go"))) Sys.sleep(0.05)
}
set.seed(1)
t0 <- proc.time()
fit <- veltrask(x, y, n_quantiles = 9, n_rounds = rounds, learning_rate = 0.1, max_depth = 6,
                min_node_size = 20, sample_fraction = 0.5, max_bins = 255, patience = rounds)
t1 <- proc.time()
cat(sprintf("%s, %d rounds: fit %.2f s wall, %.2f s CPU\n", ds, rounds,
            (t1 - t0)[["elapsed"]], sum((t1 - t0)[c("user.self", "sys.self")])))
