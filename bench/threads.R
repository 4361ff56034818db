# Speed-up from threads, with results checked to be identical bit for bit.
#   Rscript bench/threads.R [ROUNDS] [THREADS] [--rows=N,N,...] [--spin=US] [--out=FILE]
# ROUNDS defaults to 200, THREADS (the counts compared) to "1,2", --rows to
# 1000000 (the first N training rows of the synthetic 1M set, 20 features),
# --spin to the package default (the option veltrask.spin: microseconds a
# waiting thread spins before it sleeps). Uses the veltrask found on R_LIBS /
# .libPaths(); run from the repository root.
# Measures, for each size, with K = 9, depth 6: the fit (wall), the prediction
# of the same rows (median of three calls) and a 5-fold veltrask_cv, each once
# per thread count, interleaved so that a change of machine load hits both
# sides. Writes bench/results/threads.md (or --out), recording the load
# average with each run: on a shared machine the ratios are only as good as
# the load was steady.
all_args <- commandArgs(trailingOnly = TRUE)
flag <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), all_args, value = TRUE)
  if (length(hit)) sub(paste0("^--", name, "="), "", hit[1]) else default
}
args <- grep("^--", all_args, value = TRUE, invert = TRUE)
rounds <- if (length(args) >= 1) as.integer(args[1]) else 200L
counts <- if (length(args) >= 2) as.integer(strsplit(args[2], ",")[[1]]) else c(1L, 2L)
sizes <- as.numeric(strsplit(flag("rows", "1000000"), ",")[[1]])
spin <- flag("spin", NA)
out_file <- flag("out", file.path("bench", "results", "threads.md"))
source(file.path("bench", "R", "datasets.R"))
suppressPackageStartupMessages(library(veltrask))
if (!is.na(spin)) options(veltrask.spin = as.integer(spin))

d <- readRDS(dataset_path("synth_1M"))
x_all <- d$x_train
y_all <- d$y_train
rm(d)
invisible(gc())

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
add_run <- function(task, threads, r, rows) {
  cat(sprintf("%8.0f rows %-10s %2d threads: %8.2f s wall, %8.2f s CPU, load %s\n", rows, task,
              threads, r$wall, r$cpu, r$load))
  runs[[length(runs) + 1]] <<- data.frame(rows = rows, task = task, threads = threads,
                                          wall = r$wall, cpu = r$cpu, load = r$load)
}
# A prediction takes about a second, so one call's time moves with the
# machine: each count's figure is the median of three calls.
timed_median <- function(f, times = 3) {
  runs <- lapply(seq_len(times), function(i) timed(f()))
  runs[[order(vapply(runs, `[[`, 0, "wall"))[(times + 1) %/% 2]]]
}
same <- TRUE
for (rows in sizes) {
  x <- x_all[seq_len(rows), ]
  y <- y_all[seq_len(rows)]
  x_new <- x
  fits <- list()
  for (k in counts) {
    r <- timed(fit_with(k))
    add_run("fit", k, r, rows)
    fits[[as.character(k)]] <- r$value
  }
  preds <- list()
  for (k in counts) {
    r <- timed_median(function() predict(fits[[1]], x_new, monotone = FALSE, threads = k))
    add_run("predict", k, r, rows)
    preds[[as.character(k)]] <- r$value
  }
  cvs <- list()
  for (k in counts) {
    r <- timed(cv_with(k))
    add_run("cv", k, r, rows)
    cvs[[as.character(k)]] <- r$value
  }
  same <- same && all(vapply(fits, function(f) identical(f$loss, fits[[1]]$loss, num.eq = FALSE), TRUE),
                      vapply(preds, identical, TRUE, preds[[1]], num.eq = FALSE),
                      vapply(cvs, identical, TRUE, cvs[[1]], num.eq = FALSE))
}
runs <- do.call(rbind, runs)

# Amdahl from the measured speed-up: with a serial share s, p threads give
# 1 / (s + (1 - s) / p); the speed-up S measured at the second thread count p
# gives s = (p / S - 1) / (p - 1). Memory bandwidth and thread start-up are
# not counted, so the figures for more cores are upper bounds.
amdahl <- function(task, rows) {
  here <- runs$task == task & runs$rows == rows
  base <- runs$wall[here & runs$threads == counts[1]]
  p <- counts[length(counts)] / counts[1]
  speedup <- base / runs$wall[here & runs$threads == counts[length(counts)]]
  s <- min(max((p / speedup - 1) / (p - 1), 0), 1)
  data.frame(rows = rows, task = task, measured = speedup, serial = s,
             on8 = 1 / (s + (1 - s) / 8), on16 = 1 / (s + (1 - s) / 16))
}
estimates <- do.call(rbind, lapply(sizes, function(rows) {
  do.call(rbind, lapply(c("fit", "predict", "cv"), amdahl, rows = rows))
}))

ratio <- function(task, k, rows) {
  here <- runs$task == task & runs$rows == rows
  runs$wall[here & runs$threads == counts[1]] / runs$wall[here & runs$threads == k]
}
out <- c(
  "# Threads: speed-up of fit, prediction and cross-validation",
  "",
  sprintf("Made by `Rscript bench/threads.R %s` on %s (%s, %d processors), %s; waiting threads spin %s.",
          paste(all_args, collapse = " "), Sys.info()[["nodename"]], R.version.string,
          parallel::detectCores(), format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"),
          sprintf("%s microseconds", getOption("veltrask.spin", 0))),
  sprintf("The first rows of the synthetic 1M set (20 features), K = 9, %d rounds, depth 6, 255 bins, subsample 0.5; prediction of the same rows; veltrask_cv with 5 folds.",
          rounds),
  sprintf("Results identical bit for bit across thread counts: %s.", if (same) "yes" else "NO"),
  "Load average: the 1-minute load of the machine when the run started (other jobs share it).",
  "",
  "| rows | task | threads | wall (s) | CPU (s) | load | speed-up (wall) |",
  "|---|---|---|---|---|---|---|",
  sprintf("| %.0f | %s | %d | %.2f | %.2f | %s | %.2fx |", runs$rows, runs$task, runs$threads,
          runs$wall, runs$cpu, runs$load, mapply(ratio, runs$task, runs$threads, runs$rows)),
  "",
  "## Estimate for more cores (Amdahl, from the measured serial share)",
  "",
  sprintf("Serial share s from the speed-up S measured at %d threads against %d: s = (p / S - 1) / (p - 1) with p = %g; then 1 / (s + (1 - s) / p) for p = 8 and 16 (memory bandwidth and thread start-up not counted, so these are upper bounds).",
          counts[length(counts)], counts[1], counts[length(counts)] / counts[1]),
  "",
  "| rows | task | measured speed-up | serial share | estimate on 8 cores | estimate on 16 cores |",
  "|---|---|---|---|---|---|",
  sprintf("| %.0f | %s | %.2fx | %.1f %% | %.2fx | %.2fx |", estimates$rows, estimates$task,
          estimates$measured, 100 * estimates$serial, estimates$on8, estimates$on16)
)
writeLines(out, out_file)
cat(out, sep = "\n")
