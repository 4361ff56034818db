# One large fit with early stopping, and the memory it takes.
#
#   Rscript bench/big_fit.R [rows] [rounds] [input] [threads]
#
# rows (default 20 000 000) x 20 numeric features and a response, made column
# by column in a data frame; input "frame" fits veltrask(y ~ ., data = d),
# "dataset" first makes veltrask_dataset(y ~ ., data = d), drops the data
# frame and fits the dataset. Early stopping on (the default share of rows
# held out), at most `rounds` rounds (default 100). Prints and appends to
# bench/results/big-fit.md: the data's size, the peak resident memory above
# the data (VmHWM after resetting it through /proc/self/clear_refs) of the
# dataset and of the fit, the package's own estimate of the fit, the memory
# the machine had available, the trees kept and the seconds (wall time on a
# shared machine: a guide only).
args <- commandArgs(TRUE)
n <- if (length(args) >= 1) as.numeric(args[1]) else 2e7
rounds <- if (length(args) >= 2) as.integer(args[2]) else 100L
input <- if (length(args) >= 3) args[3] else "frame"
threads <- if (length(args) >= 4) as.integer(args[4]) else 2L
stopifnot(input %in% c("frame", "dataset"))
suppressMessages(library(veltrask))
veltrask_set_threads(threads)

status_kb <- function(field) {
  s <- readLines("/proc/self/status")
  as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1", grep(paste0("^", field, ":"), s, value = TRUE)))
}
reset_peak <- function() cat("5", file = "/proc/self/clear_refs")
mb <- function(kb) kb / 1024

available_mb <- veltrask:::available_memory() / 2^20
set.seed(1)
d <- vector("list", 21)
names(d) <- c(sprintf("x%02d", 1:20), "y")
for (j in 1:20) d[[j]] <- rnorm(n)
d$y <- d$x01 + sin(2 * d$x02) + 0.5 * d$x03 * d$x04 + (1 + abs(d$x05)) * rnorm(n)
attr(d, "row.names") <- .set_row_names(as.integer(n))
class(d) <- "data.frame"
data_mb <- as.numeric(object.size(d)) / 2^20
invisible(gc())

dataset_peak <- NA_real_
dataset_mb <- NA_real_
if (input == "dataset") {
  base <- status_kb("VmRSS")
  reset_peak()
  ds <- veltrask_dataset(y ~ ., data = d)
  dataset_peak <- mb(status_kb("VmHWM") - base)
  dataset_mb <- as.numeric(object.size(ds)) / 2^20
  rm(d)
  invisible(gc())
}
base <- status_kb("VmRSS")
reset_peak()
t0 <- proc.time()[["elapsed"]]
set.seed(2)
fit <- if (input == "frame") {
  veltrask(y ~ ., data = d, n_rounds = rounds)
} else {
  veltrask(ds, n_rounds = rounds)
}
seconds <- proc.time()[["elapsed"]] - t0
fit_peak <- mb(status_kb("VmHWM") - base)
estimate <- veltrask:::memory_cache$last / 2^20

row <- sprintf("| %s | %d | %s | %d | %.0f | %s | %s | %.0f | %.0f | %.2f | %.0f | %d | %s | %.0f |",
               format(n, big.mark = " ", scientific = FALSE), rounds, input, threads, data_mb,
               if (is.na(dataset_mb)) "-" else sprintf("%.0f", dataset_mb),
               if (is.na(dataset_peak)) "-" else sprintf("%.0f", dataset_peak), fit_peak,
               estimate, estimate / fit_peak, available_mb, fit$n_trees,
               fit$stopping$method, seconds)
file <- "bench/results/big-fit.md"
if (!file.exists(file)) {
  writeLines(c("# One large fit with early stopping",
               "",
               "`Rscript bench/big_fit.R rows rounds input threads`: rows x 20 numeric features;",
               "peaks are resident memory above what was resident before the step (the data",
               "frame, or the dataset once the frame is dropped); MB are 2^20 bytes.",
               "",
               "| rows | rounds (cap) | input | threads | data frame (MB) | dataset (MB) | dataset peak (MB) | fit peak (MB) | estimate (MB) | estimate / peak | available (MB) | trees | stopping | seconds |",
               "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"), file)
}
cat(row, "\n", sep = "", file = file, append = TRUE)
cat(row, "\n")
