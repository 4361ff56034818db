# The data sets of bench/distribution_accuracy.R: every one split into
# training, calibration and test rows under fixed seeds. Needs datasets.R
# (split_rows, load_dataset) sourced first.

# A nonlinear mean of the first five uniform features; noise columns x6..x8
# carry nothing except in the heteroscedastic set, where x6 sets the spread.
simulate_noise <- function(noise, n_train = 20000L, n_cal = 5000L, n_test = 20000L,
                           seed = 20261201L) {
  n <- n_train + n_cal + n_test
  set.seed(seed)
  x <- as.data.frame(matrix(runif(n * 8), n, 8, dimnames = list(NULL, sprintf("x%d", 1:8))))
  mu <- 10 * sin(pi * x$x1 * x$x2) + 20 * (x$x3 - 0.5)^2 + 10 * x$x4 + 5 * x$x5
  eps <- switch(noise,
                normal = 2 * rnorm(n),
                # right-skewed: log-normal with log-scale sd 0.8 (skewness about 3)
                skewed = 2 * rlnorm(n, 0, 0.8),
                cauchy = rcauchy(n),
                # the spread varies 21-fold with x6
                hetero = (0.1 + 2 * x$x6) * rnorm(n),
                stop("unknown noise ", noise))
  label <- switch(noise, normal = "normal noise, sd 2", skewed = "log-normal noise (sdlog 0.8)",
                  cauchy = "Cauchy noise, scale 1", hetero = "normal noise, sd 0.1 + 2 x6")
  three_way(x, mu + eps, n_cal, n_test, seed + 1L, paste("simulated:", label))
}

# Random disjoint training, calibration and test rows.
three_way <- function(x, y, n_cal, n_test, seed, label) {
  set.seed(seed)
  o <- sample.int(nrow(x))
  cal <- sort(o[seq_len(n_cal)])
  test <- sort(o[n_cal + seq_len(n_test)])
  train <- sort(o[-seq_len(n_cal + n_test)])
  rownames(x) <- NULL
  list(label = label,
       x_train = x[train, , drop = FALSE], y_train = y[train],
       x_cal = x[cal, , drop = FALSE], y_cal = y[cal],
       x_test = x[test, , drop = FALSE], y_test = y[test])
}

# A real table with the split of the other benchmarks: its test rows stay the
# test rows and a fifth of its training rows become calibration rows. Large
# tables are first cut to at most `max_train` training and `max_test` test rows.
real_three_way <- function(name, seed, max_train = Inf, max_test = Inf) {
  d <- load_dataset(name)
  set.seed(seed)
  keep_train <- sort(sample.int(length(d$y_train), min(length(d$y_train), max_train)))
  keep_test <- sort(sample.int(length(d$y_test), min(length(d$y_test), max_test)))
  cal <- sort(sample(keep_train, round(0.2 * length(keep_train))))
  train <- setdiff(keep_train, cal)
  list(label = d$label,
       x_train = d$x_train[train, , drop = FALSE], y_train = d$y_train[train],
       x_cal = d$x_train[cal, , drop = FALSE], y_cal = d$y_train[cal],
       x_test = d$x_test[keep_test, , drop = FALSE], y_test = d$y_test[keep_test])
}

distribution_sets <- list(
  sim_normal = function() simulate_noise("normal"),
  sim_skewed = function() simulate_noise("skewed"),
  sim_cauchy = function() simulate_noise("cauchy"),
  sim_hetero = function() simulate_noise("hetero"),
  diamonds = function() real_three_way("diamonds", 20261211L),
  cps1988 = function() real_three_way("cps1988", 20261212L),
  txhousing = function() real_three_way("txhousing", 20261213L),
  ames = function() real_three_way("ames", 20261214L),
  # arrival delays: a long right tail; cut to keep the run short
  flights = function() real_three_way("flights", 20261215L, max_train = 50000L,
                                      max_test = 20000L)
)
