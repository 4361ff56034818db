# Small data sets for the tests of the R interface.

# A numeric feature and a factor whose levels shift the response.
toy_frame <- function(n = 120, seed = 7) {
  set.seed(seed)
  d <- data.frame(x = runif(n), f = factor(sample(c("a", "b", "c"), n, replace = TRUE)))
  d$y <- 20 * d$x + c(a = 0, b = 10, c = 25)[as.character(d$f)] + rnorm(n)
  d
}

toy_fit <- function(d = toy_frame(), ..., seed = 1) {
  set.seed(seed)
  veltrask(y ~ x + f, data = d, n_rounds = 30, min_node_size = 5, ...)
}

# The levels k / (K + 1) as the single-precision values the model keeps.
float_levels <- function(k) {
  readBin(writeBin(seq_len(k) / (k + 1), raw(), size = 4), "double", size = 4, n = k)
}
