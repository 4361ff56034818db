# Speed-up from threads, with results checked to be identical bit for bit.
#   Rscript bench/threads.R [ROUNDS] [THREADS]
# ROUNDS defaults to 200, THREADS (the counts compared) to "1,2". Uses the
# veltrask found on R_LIBS / .libPaths(); run from the repository root.
# Measures on the synthetic 1M-row set (20 features), K = 9, depth 6: the fit
# (wall), the prediction of 1M rows and a 5-fold veltrask_cv, each once per
# thread count, interleaved so that a change of machine load hits both sides.
# Writes bench/results/threads.md, recording the load average with each run:
# on a shared machine the ratios are only as good as the load was steady.
args <- commandArgs(trailingOnly = TRUE)
rounds <- if (length(args) >= 1) as.integer(args[1]) else 200L
counts <- if (length(args) >= 2) as.integer(strsplit(args[2], ",")[[1]]) else c(1L, 2L)
source(file.path("bench", "R", "datasets.R"))
suppressPackageStartupMessages(library(veltrask))

d <- readRDS(dataset_path("synth_1M"))
x <- d$x_train
y <- d$y_train
rm(d)
invisible(gc())
n_new <- 1e6
x_new <- x[seq_len(n_new), ]

load_avg <- function() strsplit(readLines("/proc/loadavg"), " ")[[1]][1]
timed <- function(expr) {
  load <- load_avg()
  t0 <- proc.time()
  value <- force(expr)
  t <- proc.time() - t0
  list(value = value, wall = t[["elapsed"]],
       cpu = sum(t[c("user.self", "sys.self", "user.child", "sys.child")], na.rm = TRUE),
       load = load)
}
settings <- list(n_quantiles = 9, n_rounds = rounds, learning_rate = 0.1, max_depth = 6,
                 min_node_size = 20, sample_fraction = 0.5, max_bins = 255, patience = rounds)
fit_with <- function(threads) {
  set.seed(1)
  do.call(veltrask, c(list(x, y), settings, early_stopping = FALSE, threads = threads))
}
cv_with <- function(threads) {
  set.seed(2)
  cv <- do.call(veltrask_cv, c(list(x, y, folds = 5), settings, threads = threads))
  cv[c("n_trees", "bandwidth")]
}

runs <- list()
add_run <- function(task, threads, r) {
  cat(sprintf("%-10s %2d threads: %8.2f s wall, %8.2f s CPU, load %s\n", task, threads, r$wall,
              r$cpu, r$load))
  runs[[length(runs) + 1]] <<- data.frame(task = task, threads = threads, wall = r$wall,
                                          cpu = r$cpu, load = r$load)
}

fits <- list()
for (k in counts) {
  r <- timed(fit_with(k))
  add_run("fit", k, r)
  fits[[as.character(k)]] <- r$value
}
preds <- list()
for (k in counts) {
  r <- timed(predict(fits[[1]], x_new, monotone = FALSE, threads = k))
  add_run("predict", k, r)
  preds[[as.character(k)]] <- r$value
}
cvs <- list()
for (k in counts) {
  r <- timed(cv_with(k))
  add_run("cv", k, r)
  cvs[[as.character(k)]] <- r$value
}
same <- all(vapply(fits, function(f) identical(f$loss, fits[[1]]$loss, num.eq = FALSE), TRUE),
            vapply(preds, identical, TRUE, preds[[1]], num.eq = FALSE),
            vapply(cvs, identical, TRUE, cvs[[1]], num.eq = FALSE))
runs <- do.call(rbind, runs)

# Phase shares of a single-threaded fit, from the profile of 20 rounds on this
# set (bench/results/profile-after.md, time column), with the per-round phases
# scaled to ROUNDS rounds. "units" is how many independent pieces a phase is
# split into (features, levels, rows); Inf for row loops.
phases <- data.frame(
  phase = c("binning (once per fit)", "histogram building", "split search", "partition",
            "routing", "leaf fitting", "prediction update", "loss", "sampling and gradient",
            "set-up and result"),
  share20 = c(19.2, 25.1, 0.3, 7.9, 11.2, 1.4, 1.1, 1.6, 3.8, 28.5),
  per_round = c(FALSE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, FALSE),
  # Parallel fraction of the phase: sampling draws stay serial (the gradient,
  # about a third of that phase, is parallel); set-up is mostly R's encoding of
  # the data frame and the model's serialisation.
  parallel = c(1, 1, 1, 0, 1, 0, 1, 1, 0.3, 0),
  units = c(20, 20, 20, 1, Inf, 1, Inf, 9, Inf, 1)
)
phases$time <- phases$share20 * ifelse(phases$per_round, rounds / 20, 1)
phases$share <- phases$time / sum(phases$time)
# Time of a phase on p threads: its serial part, plus its parallel part split
# into `units` pieces handed out whole (so p threads take ceiling(units / p)
# rounds of pieces).
phase_time <- function(p) {
  pieces <- ifelse(is.finite(phases$units), ceiling(phases$units / pmin(p, phases$units)) /
                     phases$units, 1 / p)
  phases$share * (1 - phases$parallel) + phases$share * phases$parallel * pieces
}
estimate <- vapply(c(2, 8, 16), function(p) 1 / sum(phase_time(p)), 0)
serial_share <- sum(phases$share * (1 - phases$parallel))

ratio <- function(task, k) {
  base <- runs$wall[runs$task == task & runs$threads == counts[1]]
  base / runs$wall[runs$task == task & runs$threads == k]
}
out <- c(
  "# Threads: speed-up of fit, prediction and cross-validation",
  "",
  sprintf("Made by `Rscript bench/threads.R %d` on %s (%s, %d processors), %s.", rounds,
          Sys.info()[["nodename"]], R.version.string, parallel::detectCores(),
          format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC")),
  sprintf("Synthetic 1M rows x 20 features, K = 9, %d rounds, depth 6, 255 bins, subsample 0.5; prediction of %s rows; veltrask_cv with 5 folds.",
          rounds, format(n_new, big.mark = ",")),
  sprintf("Results identical bit for bit across thread counts: %s.", if (same) "yes" else "NO"),
  "Load average: the 1-minute load of the machine when the run started (other jobs share it).",
  "",
  "| task | threads | wall (s) | CPU (s) | load | speed-up (wall) |",
  "|---|---|---|---|---|---|",
  sprintf("| %s | %d | %.2f | %.2f | %s | %.2fx |", runs$task, runs$threads, runs$wall, runs$cpu,
          runs$load, mapply(ratio, runs$task, runs$threads)),
  "",
  "## Estimate for more cores (Amdahl, phase by phase)",
  "",
  sprintf("Phase shares of a one-thread fit of %d rounds, from the 20-round profile (profile-after.md) with per-round phases scaled up. A phase split into a few whole pieces (20 features, 9 levels) gains only as many threads as it has pieces, in whole rounds of pieces.", rounds),
  "",
  "| phase | share of one-thread time | parallel part | pieces |",
  "|---|---|---|---|",
  sprintf("| %s | %.1f %% | %.0f %% | %s |", phases$phase, 100 * phases$share, 100 * phases$parallel,
          ifelse(is.finite(phases$units), format(phases$units), "rows")),
  "",
  sprintf("Serial share that remains: %.1f %%. Estimated fit speed-up: %.2fx on 2, %.2fx on 8, %.2fx on 16 cores (memory bandwidth and thread start-up not counted, so these are upper bounds).",
          100 * serial_share, estimate[1], estimate[2], estimate[3])
)
writeLines(out, file.path("bench", "results", "threads.md"))
cat(out, sep = "\n")
