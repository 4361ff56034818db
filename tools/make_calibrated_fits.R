# Writes tests/testthat/fixtures/calibrated-fits.rds: fits saved by veltrask
# before fits calibrated themselves (a default fit, uncalibrated, and one
# calibrated by a map of the levels through PIT values), with the numbers
# they gave then, so later versions can check they keep giving them.
# Run from the repository root with that version installed first on R_LIBS.
library(veltrask)
set.seed(11)
n <- 700
d <- data.frame(x = runif(n), z = rnorm(n))
d$y <- 3 * d$x + (0.3 + d$x) * rnorm(n) + ifelse(runif(n) < 0.02, 8, 0)
new <- d[1:12, c("x", "z")]
set.seed(1)
plain <- veltrask(y ~ x + z, data = d[1:600, ])
calibrated <- veltrask_calibrate(plain, d[601:700, ])
grid <- seq(-2, 6, by = 0.5)
views <- function(fit) {
  set.seed(3)
  draws <- predict(fit, new, type = "sample", n_draws = 4)
  list(quantiles = predict(fit, new),
       levels = predict(fit, new, quantiles = c(0.01, 0.05, 0.33, 0.5, 0.95, 0.99)),
       interval = predict(fit, new, type = "interval", level = 0.9),
       cdf = predict(fit, new, type = "cdf", y = grid),
       density = predict(fit, new, type = "density", y = grid),
       draws = draws)
}
fixture <- list(
  version = as.character(packageVersion("veltrask")),
  newdata = new, grid = grid,
  plain = plain, plain_views = views(plain),
  calibrated = calibrated, calibrated_views = views(calibrated)
)
saveRDS(fixture, "tests/testthat/fixtures/calibrated-fits.rds", version = 2)
