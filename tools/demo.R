# Demo: conditional quantiles and densities of head acceleration over time in
# the motorcycle crash data (MASS::mcycle). Writes a picture to
# veltrask-demo.png (or the file named by the first argument).
library(veltrask)
data(mcycle, package = "MASS")
out <- commandArgs(trailingOnly = TRUE)[1]
if (is.na(out)) out <- "veltrask-demo.png"

set.seed(42)
cv <- veltrask_cv(accel ~ times, data = mcycle, folds = 5)
print(cv)
fit <- veltrask(accel ~ times, data = mcycle, cv = cv)
print(fit)

new <- data.frame(times = c(10, 20, 30, 45))
cat("\nPredicted quantiles at four times:\n")
print(round(predict(fit, new), 1))

grid <- seq(-200, 120, by = 0.5)
dens <- predict(fit, new, type = "density", y = grid)
# Tied deciles are steep narrow rises that a grid of step 0.5 steps over; the
# distribution function gives the probability within the grid exactly.
within <- predict(fit, new, type = "cdf", y = range(grid))
cat("\nProbability between", min(grid), "and", max(grid), ":",
    format(within[, 2] - within[, 1], digits = 4), "\n")

png(out, width = 1200, height = 520, res = 110)
par(mfrow = c(1, 2))
veltrask_plot_fan(fit, mcycle, along = "times", y = mcycle$accel,
                  main = "mcycle: predicted deciles")
# The distribution itself has a step density (straight lines between the
# deciles); smoothing by a share of each row's own spread draws it as a curve.
# On this small table a share of 0.3 scores better on held-out rows (see
# ?predict.veltrask); every output of a smoothed call describes the smoothed
# distribution.
veltrask_plot_density(fit, new, y = grid, smooth = 0.3,
                      main = "Conditional densities (smoothed)")
invisible(dev.off())
cat("Wrote", out, "\n")
