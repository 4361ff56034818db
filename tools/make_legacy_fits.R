# Writes tests/testthat/fixtures/legacy-fits.rds: fits saved by veltrask 0.1.0
# with the predictions and densities they gave, so later versions can check
# that such fits still load and predict the same numbers.
library(veltrask)
data(mcycle, package = "MASS")
set.seed(42)
cv <- veltrask_cv(accel ~ times, data = mcycle, folds = 3, n_rounds = 60)
formula_fit <- veltrask(accel ~ times, data = mcycle, cv = cv)
new_times <- data.frame(times = c(5, 15, 25, 40, 55))
grid <- seq(-150, 100, by = 5)

set.seed(7)
n <- 150
d <- data.frame(x = runif(n), f = factor(sample(c("a", "b", "c"), n, replace = TRUE)),
                z = ifelse(runif(n) < 0.1, NA, rnorm(n)))
d$y <- 20 * d$x + c(a = 0, b = 10, c = 25)[as.character(d$f)] + rnorm(n)
set.seed(1)
frame_fit <- veltrask(d[c("x", "f", "z")], d$y, n_rounds = 40, n_quantiles = 4, min_node_size = 5)

fixture <- list(
  version = as.character(packageVersion("veltrask")),
  formula_fit = formula_fit,
  formula_newdata = new_times,
  formula_quantiles = predict(formula_fit, new_times),
  formula_raw = predict(formula_fit, new_times, monotone = FALSE),
  formula_grid = grid,
  formula_density = predict(formula_fit, new_times, type = "density", y = grid),
  frame_fit = frame_fit,
  frame_newdata = d[1:20, c("x", "f", "z")],
  frame_quantiles = predict(frame_fit, d[1:20, c("x", "f", "z")])
)
saveRDS(fixture, "tests/testthat/fixtures/legacy-fits.rds", version = 2)
