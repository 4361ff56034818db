# What the default fit's choice of trees and calibration costs: veltrask() as
# it comes (below 20 000 rows a 5-fold cross-validation, then the chosen
# trees grown on all rows; from 20 000 rows held-out rows) against the same
# fit with calibrate = FALSE, against the fit that holds rows out at any size
# (early_stopping = "holdout", the default before below 20 000 rows), and
# that fit without the cross-fitting of its held-out rows (their quantiles
# at the round they chose, through the fit's own code with that one step
# switched off), each timed as the median of `reps` fits on simulated rows
# (8 uniform features, a sine, an interaction and heteroscedastic noise).
#   Rscript bench/calibration_cost.R [--rows=2000,5000,19000,50000] [--reps=5] [--threads=1]
# Timings are only valid on a quiet machine. Prints a table of seconds and
# ratios; writes nothing.
suppressPackageStartupMessages(library(veltrask))
args <- commandArgs(trailingOnly = TRUE)
arg <- function(name, default) {
  v <- sub(sprintf("^--%s=", name), "", grep(sprintf("^--%s=", name), args, value = TRUE))
  if (length(v)) as.numeric(strsplit(v, ",")[[1]]) else default
}
sizes <- arg("rows", c(2000, 5000, 19000, 50000))
reps <- arg("reps", 5)
veltrask_set_threads(arg("threads", 1))
ns <- asNamespace("veltrask")
original <- get("crossfit_quantiles", ns)
plain_calibration <- function(expr) {
  utils::assignInNamespace("crossfit_quantiles", function(fitted, x, y, weights, crossfit, ...) {
    original(fitted, x, y, weights, FALSE, ...)
  }, ns)
  on.exit(utils::assignInNamespace("crossfit_quantiles", original, ns))
  expr
}
simulate <- function(n) {
  x <- matrix(runif(n * 8), n)
  data.frame(x, y = 3 * sin(3 * x[, 1]) + 2 * x[, 2] * x[, 3] + (0.3 + x[, 4]) * rnorm(n))
}
timed <- function(f) {
  stats::median(vapply(seq_len(reps), function(r) {
    set.seed(r)
    system.time(f())[["elapsed"]]
  }, 0))
}
rows <- NULL
for (n in sizes) {
  set.seed(1)
  d <- simulate(n)
  default <- timed(function() veltrask(y ~ ., d))
  none <- timed(function() veltrask(y ~ ., d, calibrate = FALSE))
  holdout <- timed(function() veltrask(y ~ ., d, early_stopping = "holdout"))
  plain <- timed(function() plain_calibration(veltrask(y ~ ., d, early_stopping = "holdout")))
  rows <- rbind(rows, data.frame(rows = n, default = default, uncalibrated = none,
                                 holdout = holdout, holdout_plain = plain,
                                 default_vs_uncalibrated = default / none,
                                 default_vs_holdout = default / holdout,
                                 holdout_vs_plain = holdout / plain))
}
print(rows, digits = 3)
