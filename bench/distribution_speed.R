# Speed and memory of the predicted distribution's views.
#   Rscript bench/distribution_speed.R [ROWS]
# ROWS defaults to 100 000. Uses the veltrask found on R_LIBS / .libPaths();
# run from the repository root. A K = 9 fit on a small simulated set predicts
# ROWS new rows once; then, from those predictions, each view is timed (wall,
# best of three) and its peak memory measured (R's "max used" above what was
# held before, against the size of the result): quantiles at 100 levels, the
# distribution function at 100 values, draws, 80% and 95% intervals, and the
# exact CRPS. Writes bench/results/distribution-speed.md with the load average:
# on a shared machine the times are only as steady as the load was.
args <- commandArgs(trailingOnly = TRUE)
rows <- if (length(args) >= 1) as.integer(args[1]) else 100000L
suppressPackageStartupMessages(library(veltrask))

set.seed(1)
train <- data.frame(x1 = runif(5000), x2 = runif(5000))
train$y <- 2 * train$x1 + (0.2 + train$x2) * rnorm(5000)
fit <- veltrask(y ~ ., train, n_quantiles = 9)
new <- data.frame(x1 = runif(rows), x2 = runif(rows))
new$y <- 2 * new$x1 + (0.2 + new$x2) * rnorm(rows)
pred <- predict(fit, new)
raw <- .Call(veltrask:::C_pgb_predict, veltrask:::model_pointer(fit), as.matrix(new[c("x1", "x2")]))
colnames(raw) <- colnames(pred)

load_avg <- function() strsplit(readLines("/proc/loadavg"), " ")[[1]][1]
mb <- function(bytes) sprintf("%.1f", bytes / 2^20)
measure <- function(label, expr_fun) {
  times <- cpu <- numeric(3)
  invisible(gc(reset = TRUE))
  before <- sum(gc()[, 2])
  result <- NULL
  for (i in 1:3) {
    t0 <- proc.time()
    result <- expr_fun()
    t <- proc.time() - t0
    times[i] <- t[["elapsed"]]
    cpu[i] <- t[["user.self"]] + t[["sys.self"]]
  }
  peak <- sum(gc()[, 6]) - before
  size <- as.numeric(object.size(result)) / 2^20
  data.frame(view = label, seconds = min(times), cpu = min(cpu), result_mb = sprintf("%.1f", size),
             peak_mb = sprintf("%.1f", peak), ratio = sprintf("%.1f", peak / size),
             load = load_avg(), stringsAsFactors = FALSE)
}
levels <- seq(0.005, 0.995, length.out = 100)
values <- seq(min(pred), max(pred), length.out = 100)
views <- function(type, ...) function() veltrask:::predict_distribution(fit, raw, type, ...)
results <- rbind(
  measure("quantiles at 100 levels", views("quantile", quantiles = levels)),
  measure("CDF at 100 values", views("cdf", y = values)),
  measure("density at 100 values", views("density", y = values)),
  measure("100 draws", views("sample", n_draws = 100)),
  measure("80% interval", views("interval", level = 0.8)),
  measure("95% interval", views("interval", level = 0.95)),
  measure("exact CRPS", function() veltrask_crps(pred, new$y, tail_index = fit$tail_index,
                                                 average = FALSE))
)
ratio <- results$cpu[results$view == "95% interval"] /
  results$cpu[results$view == "80% interval"]

lines <- c(
  "# Speed of the predicted distribution",
  "",
  sprintf("`Rscript bench/distribution_speed.R %d` on %s, %d rows, K = 9, one thread (R %s).",
          rows, format(Sys.Date()), rows, getRversion()),
  "Wall and CPU (user + system) seconds are the best of three runs from the fitted",
  "quantiles (the tree prediction is not included); peak is R's largest memory in use",
  "during the runs above what was held before, against the size of the result. The",
  "machine was shared: `load` is the 1-minute load average (2 cores) when each view was",
  "measured, and wall times grow with it; CPU seconds are the steadier figure.",
  "",
  "| view | wall s | CPU s | result MB | peak MB | peak / result | load |",
  "|---|---:|---:|---:|---:|---:|---:|",
  sprintf("| %s | %.3f | %.3f | %s | %s | %s | %s |", results$view, results$seconds, results$cpu,
          results$result_mb, results$peak_mb, results$ratio, results$load),
  "",
  sprintf("A 95%% interval takes %.2f times the CPU time of an 80%% one (the 80%% interval's",
          ratio),
  "levels 0.1 and 0.9 are fitted ones, read off without the native routine)."
)
dir.create(file.path("bench", "results"), showWarnings = FALSE)
writeLines(lines, file.path("bench", "results", "distribution-speed.md"))
cat(lines, sep = "\n")
