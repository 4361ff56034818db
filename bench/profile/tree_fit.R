# The fit tree_time.R times, once, for a profiler to watch:
#   Rscript bench/profile/tree_fit.R ROUNDS
# veltrask at its defaults with depth-6 trees on the first 300 000 training
# rows of the synthetic 1M set, one thread, no early stopping.
# VELTRASK_BENCH_LIB names a library to take veltrask from (an earlier build,
# say) before bench/lib.
rounds <- as.integer(commandArgs(trailingOnly = TRUE)[1])
lib <- Sys.getenv("VELTRASK_BENCH_LIB")
.libPaths(c(if (nzchar(lib)) lib, file.path("bench", "lib"), .libPaths()))
source(file.path("bench", "R", "datasets.R"))
suppressPackageStartupMessages(library(veltrask))
data <- synth_rows(300000L)
x <- data$x
y <- data$y
rm(data)
set.seed(1)
fit <- veltrask(x, y, n_rounds = rounds, max_depth = 6, early_stopping = FALSE, threads = 1)
cat(sprintf("%d rounds fitted\n", rounds))
