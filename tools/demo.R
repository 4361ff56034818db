# Demo: nine conditional quantiles of head acceleration over time in the
# motorcycle crash data, fitted and predicted through the native routines.
library(veltrask)
native <- function(name, ...) .Call(name, ..., PACKAGE = "veltrask")

data(mcycle, package = "MASS")
x <- matrix(mcycle$times, ncol = 1)
train <- native("C_data_matrix", x, 0L, 0L)
no_valid <- native("C_data_matrix", NULL, NULL, NULL)
# n_targets, n_rounds, patience, max_depth, min_node_size, learning_rate,
# sample_fraction, max_bins
params <- native("C_pgb_params", 9, 300, 10, 3, 5, 0.05, 0.8, 64)

set.seed(1)
fit <- native("C_pgb_fit", train, no_valid, mcycle$accel, NULL, params)
cat(sprintf("veltrask %s: %d trees, levels %s\n", packageVersion("veltrask"),
            ncol(fit$loss), paste(format(fit$targets, digits = 2), collapse = " ")))
cat(sprintf("mean training pinball loss: first tree %.3f, last tree %.3f\n",
            mean(fit$loss[, 1]), mean(fit$loss[, ncol(fit$loss)])))

grid <- matrix(seq(min(mcycle$times), max(mcycle$times), length.out = 200), ncol = 1)
pred <- native("C_pgb_predict", fit$model_ptr, grid)
at <- c(10, 20, 30, 40)
shown <- native("C_pgb_predict", fit$model_ptr, matrix(at, ncol = 1))
dimnames(shown) <- list(paste0("t=", at), format(fit$targets, digits = 2))
print(round(shown[, c(1, 3, 5, 7, 9)], 1))

file <- "veltrask-demo.png"
grDevices::png(file, width = 800, height = 550)
graphics::plot(mcycle$times, mcycle$accel, pch = 16, col = "grey50",
               xlab = "time after impact (ms)", ylab = "head acceleration (g)",
               main = "veltrask: conditional quantiles, levels 0.1 ... 0.9")
cols <- grDevices::hcl.colors(ncol(pred), "Blue-Red")
graphics::matlines(grid, pred, lty = 1, lwd = 2, col = cols)
invisible(grDevices::dev.off())
cat("quantile plot written to", file.path(getwd(), file), "\n")
