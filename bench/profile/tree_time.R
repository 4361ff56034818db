# One tree's cost, veltrask against one LightGBM quantile tree, on the same
# 300 000 x 20 data (the first 300 000 training rows of the synthetic 1M set):
#   Rscript bench/profile/tree_time.R [ROUNDS] [REPEATS]
# Both grow depth-6 trees on one thread; LightGBM with 64 leaves (objective
# "quantile", alpha 0.5) on a Dataset binned beforehand, veltrask at its
# defaults otherwise (sample fraction 0.8, every sampled row in the leaf
# quantiles, K = 9), without early stopping. A tree's cost is the CPU time of
# 2 x ROUNDS rounds less that of ROUNDS rounds, over ROUNDS, so that binning,
# set-up and the result are left out on both sides. Runs alternate between the
# systems; each fit's least time over REPEATS is kept, and the load average is
# printed with every fit.
# Prints the veltrask version, so that runs of two builds can be told apart.
args <- commandArgs(trailingOnly = TRUE)
rounds <- if (length(args) >= 1) as.integer(args[1]) else 30L
repeats <- if (length(args) >= 2) as.integer(args[2]) else 3L
.libPaths(c(file.path("bench", "lib"), .libPaths()))
source(file.path("bench", "R", "datasets.R"))
source(file.path("bench", "R", "lightgbm_fit.R"))
suppressPackageStartupMessages({
  library(veltrask)
  library(lightgbm)
})

n <- 300000L
data <- synth_rows(n)
x <- data$x
y <- data$y
rm(data)

# CPU time: on a shared machine it is steadier than wall time, and both
# systems run on one thread.
cpu_of <- function(expr) {
  t0 <- proc.time()
  force(expr)
  t <- proc.time() - t0
  sum(t[c("user.self", "sys.self")])
}
load_avg <- function() strsplit(readLines("/proc/loadavg"), " ")[[1]][1]

veltrask_cpu <- function(r) {
  set.seed(1)
  cpu_of(veltrask(x, y, n_rounds = r, max_depth = 6, early_stopping = FALSE, threads = 1))
}
m <- as_code_matrix(x)
cat_cols <- which(vapply(x, is.factor, TRUE))
dtrain <- lgb.Dataset(m, label = y, categorical_feature = cat_cols, params = list(verbose = -1L))
lgb.Dataset.construct(dtrain)
lgb_params <- list(objective = "quantile", alpha = 0.5, num_leaves = 64L, max_depth = 6L,
                   num_threads = 1L, verbose = -1L, seed = 1L)
lightgbm_cpu <- function(r) {
  cpu_of(lgb.train(params = lgb_params, data = dtrain, nrounds = r, verbose = -1L))
}

cat(sprintf("veltrask %s from %s\n", packageVersion("veltrask"), find.package("veltrask")))
# The least CPU time of each fit over the repeats: load only ever adds time,
# and a difference of two noisy times is noisier than either.
res <- data.frame()
for (i in seq_len(repeats)) {
  for (sys in c("veltrask", "lightgbm")) {
    cpu <- if (sys == "veltrask") veltrask_cpu else lightgbm_cpu
    for (r in c(rounds, 2L * rounds)) {
      load <- load_avg()
      t <- cpu(r)
      cat(sprintf("run %d  %-8s %3d rounds %7.2f s CPU  (load %s)\n", i, sys, r, t, load))
      res <- rbind(res, data.frame(run = i, system = sys, rounds = r, cpu = t, load = load))
    }
  }
}
best <- tapply(res$cpu, list(res$system, res$rounds), min)
ms <- (best[, 2] - best[, 1]) / rounds * 1000
cat(sprintf("best: veltrask %.1f ms, LightGBM %.1f ms per tree; ratio %.2f\n",
            ms[["veltrask"]], ms[["lightgbm"]], ms[["veltrask"]] / ms[["lightgbm"]]))
