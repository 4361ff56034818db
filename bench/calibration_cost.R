# What the default fit's calibration costs: veltrask() as it comes against the
# same fit with calibrate = FALSE, and against the calibration without the
# cross-fitting of the held-out rows (their quantiles at the round they chose,
# through the fit's own code with that one step switched off), each timed as
# the median of `reps` fits on simulated rows.
#   Rscript bench/calibration_cost.R [--rows=5000,50000] [--reps=5]
# Timings are only valid on a quiet machine. Prints a table of seconds and
# ratios; writes nothing.
suppressPackageStartupMessages(library(veltrask))
args <- commandArgs(trailingOnly = TRUE)
arg <- function(name, default) {
  v <- sub(sprintf("^--%s=", name), "", grep(sprintf("^--%s=", name), args, value = TRUE))
  if (length(v)) as.numeric(strsplit(v, ",")[[1]]) else default
}
sizes <- arg("rows", c(5000, 50000))
reps <- arg("reps", 5)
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
  none <- timed(function() veltrask(y ~ ., d, calibrate = FALSE))
  plain <- timed(function() plain_calibration(veltrask(y ~ ., d)))
  default <- timed(function() veltrask(y ~ ., d))
  rows <- rbind(rows, data.frame(rows = n, uncalibrated = none, calibrated_plain = plain,
                                 default = default, default_vs_uncalibrated = default / none,
                                 default_vs_plain = default / plain))
}
print(rows, digits = 3)
