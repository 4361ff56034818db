# One fit, prediction or cross-validation with the benchmark's settings, for
# a profiler to watch:
#   Rscript bench/profile/task_once.R TASK ROWS ROUNDS THREADS
# TASK is fit, predict or cv, on the first ROWS rows of the 1M-row synthetic
# set (predict: a model of ROUNDS trees fitted on 100 000 rows beforehand,
# then ROWS rows predicted). With FIT_GATE set, the task waits until the
# profiler is attached; it prints its wall and CPU time.
args <- commandArgs(trailingOnly = TRUE)
task <- args[1]
rows <- as.integer(args[2])
rounds <- as.integer(args[3])
threads <- as.integer(args[4])
source(file.path("bench", "R", "datasets.R"))
suppressPackageStartupMessages(library(veltrask))
data <- synth_rows(rows)
x <- data$x
y <- data$y
rm(data)
settings <- list(n_quantiles = 9, n_rounds = rounds, learning_rate = 0.1, max_depth = 6,
                 min_node_size = 20, sample_fraction = 0.5, max_bins = 255, patience = rounds)
# The model to predict with; for the other tasks a small fit, so that the
# threads exist before a profiler attaches.
set.seed(1)
train <- seq_len(if (task == "predict") min(rows, 1e5) else min(rows, 5000))
model <- do.call(veltrask, c(list(x[train, ], y[train]), settings, early_stopping = FALSE,
                             threads = threads))
options(veltrask.threads = threads)
gate <- Sys.getenv("FIT_GATE")
if (nzchar(gate)) {
  writeLines(as.character(Sys.getpid()), file.path(gate, "ready"))
  while (!file.exists(file.path(gate, "go"))) Sys.sleep(0.05)
}
set.seed(2)
t0 <- proc.time()
value <- switch(task,
  fit = do.call(veltrask, c(list(x, y), settings, early_stopping = FALSE)),
  predict = predict(model, x),
  cv = do.call(veltrask_cv, c(list(x, y, folds = 5), settings)))
t1 <- proc.time()
cat(sprintf("%s, %d rows, %d rounds, %d threads: %.2f s wall, %.2f s CPU\n", task, rows, rounds,
            threads, (t1 - t0)[["elapsed"]], sum((t1 - t0)[c("user.self", "sys.self")])))
