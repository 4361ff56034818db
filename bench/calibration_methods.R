# veltrask_calibrate() (per-level conformal shifts, pooled to rise with the
# level) against plain per-level shifts at the two interval ends, on
# simulations.
#   Rscript bench/calibration_methods.R
# Uses the veltrask found on R_LIBS / .libPaths(); run from the repository
# root. Ten repetitions per set: 4 000 rows to fit, 300 to calibrate, 10 000 to
# test; coverage of 80% and 95% intervals overall and on the rows of low noise
# (x < 0.2), and their median width. Writes bench/results/calibration-methods.md.
suppressPackageStartupMessages(library(veltrask))
sim <- function(n, kind) {
  x <- runif(n)
  y <- switch(kind, hetero = rnorm(n, sd = 0.1 + 2 * x), cauchy = x + rcauchy(n) * (0.2 + x), skewed = x + (0.2 + x) * rexp(n))
  data.frame(x = x, y = y)
}
old_interval <- function(fit, cal, test, level) {
  p <- c((1 - level) / 2, (1 + level) / 2)
  qc <- predict(fit, cal, type = "quantile", quantiles = p, calibrated = FALSE)
  qt <- predict(fit, test, type = "quantile", quantiles = p, calibrated = FALSE)
  n <- nrow(cal)
  s1 <- sort(cal$y - qc[, 1]); s2 <- sort(cal$y - qc[, 2])
  k1 <- floor((n + 1) * p[1]); k2 <- ceiling((n + 1) * p[2])
  cbind(qt[, 1] + if (k1 >= 1) s1[k1] else -Inf, qt[, 2] + if (k2 <= n) s2[k2] else Inf)
}
lines <- c("# Calibration methods", "",
           sprintf("`Rscript bench/calibration_methods.R` on %s (R %s); means over 10 repetitions.",
                   format(Sys.Date()), getRversion()),
           "calibrated: `veltrask_calibrate()`; per-level shift: the k-th smallest score y - q_p",
           "added to the quantile at each interval end.")
for (kind in c("hetero", "skewed", "cauchy")) {
  res <- NULL
  for (rep in 1:10) {
    set.seed(rep)
    tr <- sim(4000, kind); cal <- sim(300, kind); te <- sim(10000, kind)
    fit <- veltrask(y ~ x, tr)
    calfit <- veltrask_calibrate(fit, cal)
    for (level in c(0.8, 0.95)) {
      new <- predict(calfit, te, type = "interval", level = level)
      old <- old_interval(fit, cal, te, level)
      low <- te$x < 0.2
      res <- rbind(res, data.frame(level = level, method = c("calibrated", "per-level shift"),
        coverage = c(mean(te$y >= new[,1] & te$y <= new[,2]), mean(te$y >= old[,1] & te$y <= old[,2])),
        low_rows = c(mean((te$y >= new[,1] & te$y <= new[,2])[low]), mean((te$y >= old[,1] & te$y <= old[,2])[low])),
        width = c(median(new[,2]-new[,1]), median(old[,2]-old[,1]))))
    }
  }
  table <- aggregate(cbind(coverage, low_rows, width) ~ level + method, res, mean)
  lines <- c(lines, "", sprintf("%s noise:", kind), "",
             "| level | method | coverage | coverage, x < 0.2 | median width |",
             "|---|---|---:|---:|---:|",
             sprintf("| %.2f | %s | %.3f | %.3f | %.3g |", table$level, table$method,
                     table$coverage, table$low_rows, table$width))
}
writeLines(lines, file.path("bench", "results", "calibration-methods.md"))
cat(lines, sep = "\n")
