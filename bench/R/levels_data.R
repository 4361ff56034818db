# Skewed, heteroscedastic: a smooth mean plus noise whose spread grows with
# x1 and whose shape (a centred gamma with shape 2) has a long right tail.
make_data <- function(n, seed) {
  set.seed(seed)
  x <- data.frame(x1 = runif(n), x2 = runif(n), x3 = rnorm(n), x4 = rnorm(n),
                  x5 = factor(sample(letters[1:6], n, replace = TRUE)))
  mean <- 2 * sin(2 * pi * x$x2) + x$x3 + 0.5 * (x$x5 %in% c("a", "b"))
  spread <- 0.3 + 2 * x$x1^2
  list(x = x, y = mean + spread * (stats::rgamma(n, shape = 2) - 2))
}
