# One fit for bench/profile/serial_share_cg.sh to count:
#   Rscript bench/profile/serial_fit.R ROWS ROUNDS THREADS [TASK]
# The first ROWS training rows of the synthetic 1M set, depth 6, K = 9,
# subsample 0.5, no early stopping (TASK "fit"), or a 5-fold cross-validation
# (TASK "cv"). VELTRASK_BENCH_LIB names the library to take veltrask from.
args <- commandArgs(trailingOnly = TRUE)
rows <- as.integer(args[1])
rounds <- as.integer(args[2])
threads <- as.integer(args[3])
task <- if (length(args) >= 4) args[4] else "fit"
lib <- Sys.getenv("VELTRASK_BENCH_LIB")
.libPaths(c(if (nzchar(lib)) lib, file.path("bench", "lib"), .libPaths()))
source(file.path("bench", "R", "datasets.R"))
suppressPackageStartupMessages(library(veltrask))
data <- synth_rows(rows)
x <- data$x
y <- data$y
rm(data)
set.seed(1)
if (task == "cv") {
  cv <- veltrask_cv(x, y, folds = 5, n_rounds = rounds, patience = rounds, max_depth = 6,
                    sample_fraction = 0.5, threads = threads)
} else {
  fit <- veltrask(x, y, n_rounds = rounds, max_depth = 6, sample_fraction = 0.5,
                  early_stopping = FALSE, threads = threads)
}
