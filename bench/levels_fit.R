# One fit of the levels benchmark, for callgrind (bench/levels.R runs it):
#   Rscript bench/levels_fit.R quantiles|grid ROUNDS
# "quantiles" fits c(0.025, 0.5, 0.975), "grid" n_quantiles = 39; ROUNDS
# rounds without early stopping, one thread.
args <- commandArgs(trailingOnly = TRUE)
source(file.path("bench", "R", "levels_data.R"))
suppressPackageStartupMessages(library(veltrask))
train <- make_data(20000, 101)
levels <- if (args[1] == "quantiles") list(quantiles = c(0.025, 0.5, 0.975)) else list(n_quantiles = 39)
set.seed(1)
fit <- do.call(veltrask, c(list(train$x, train$y, n_rounds = as.integer(args[2]),
                                early_stopping = FALSE, threads = 1), levels))
cat(fit$n_trees, "trees\n")
