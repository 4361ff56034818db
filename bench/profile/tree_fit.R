# The fit tree_time.R times, once, for a profiler to watch:
#   Rscript bench/profile/tree_fit.R ROUNDS
# veltrask at its defaults with depth-6 trees on the first 300 000 training
# rows of the synthetic 1M set, one thread, no early stopping.
# VELTRASK_BENCH_LIB names a library to take veltrask from (an earlier build,
# say) before bench/lib. VELTRASK_BENCH_ROWS takes fewer rows (a quicker
# profile), VELTRASK_BENCH_EXACT=1 fits with exact histogram sums.
rounds <- as.integer(commandArgs(trailingOnly = TRUE)[1])
lib <- Sys.getenv("VELTRASK_BENCH_LIB")
.libPaths(c(if (nzchar(lib)) lib, file.path("bench", "lib"), .libPaths()))
source(file.path("bench", "R", "datasets.R"))
suppressPackageStartupMessages(library(veltrask))
rows <- as.integer(Sys.getenv("VELTRASK_BENCH_ROWS", "300000"))
data <- synth_rows(rows)
x <- data$x
y <- data$y
rm(data)
set.seed(1)
if (identical(Sys.getenv("VELTRASK_BENCH_EXACT"), "1")) {
  fit <- veltrask(x, y, n_rounds = rounds, max_depth = 6, early_stopping = FALSE, threads = 1,
                  exact_sums = TRUE)
} else {
  fit <- veltrask(x, y, n_rounds = rounds, max_depth = 6, early_stopping = FALSE, threads = 1)
}
cat(sprintf("%d rounds fitted\n", rounds))
