# The LightGBM fit tree_time.R times, once, for a profiler to watch:
#   Rscript bench/profile/lightgbm_fit.R ROUNDS
# One quantile model (alpha 0.5, 64 leaves, depth 6, one thread) on the first
# 300 000 training rows of the synthetic 1M set, on a Dataset binned first.
rounds <- as.integer(commandArgs(trailingOnly = TRUE)[1])
.libPaths(c(file.path("bench", "lib"), .libPaths()))
source(file.path("bench", "R", "datasets.R"))
source(file.path("bench", "R", "lightgbm_fit.R"))
suppressPackageStartupMessages(library(lightgbm))
d <- readRDS(dataset_path("synth_1M"))
x <- d$x_train[seq_len(300000L), ]
y <- d$y_train[seq_len(300000L)]
rm(d)
m <- as_code_matrix(x)
cat_cols <- which(vapply(x, is.factor, TRUE))
dtrain <- lgb.Dataset(m, label = y, categorical_feature = cat_cols, params = list(verbose = -1L))
lgb.Dataset.construct(dtrain)
params <- list(objective = "quantile", alpha = 0.5, num_leaves = 64L, max_depth = 6L,
               num_threads = 1L, verbose = -1L, seed = 1L)
fit <- lgb.train(params = params, data = dtrain, nrounds = rounds, verbose = -1L)
cat(sprintf("%d rounds fitted\n", rounds))
