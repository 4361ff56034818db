# Counts on held-out rows: the predicted distribution with point masses on
# the whole numbers against the continuous one and a distributional forest.
#   R_LIBS=<veltrask library>:bench/lib Rscript bench/counts.R [--seeds=1,2,3,4,5]
# Uses the veltrask found on R_LIBS / .libPaths() and drf from the same paths
# (bench/install_peers.R installs it); run from the repository root. Two data
# sets: office visits of the NMES1988 table (package AER; 4406 rows, 15 %
# zeros; every covariate but the other visit counts) and a Poisson
# simulation whose rate exp(-1 + 2.5 x1 + 0.5 x2) depends on two uniform
# features (6000 rows). Each seed splits the rows into two thirds to fit and a
# third to test. Systems, all with their defaults:
#   veltrask            the package default, which finds the counts (support "auto")
#   veltrask_continuous the same fit with support = "continuous" (the
#                       distribution before point masses existed)
#   veltrask_calibrated the default fit on three quarters of the fitting rows,
#                       calibrated on the other quarter (randomised PIT)
#   drf                 drf::drf() on the model matrix; its distribution is the
#                       forest's weights on the training responses
# Measured on the test rows: the mean predicted P(Y <= 0) (and the observed
# share of zeros), the mean P(Y < 0), the CRPS (exact for each
# distribution), the Kolmogorov-Smirnov distance of randomised PIT values
# from uniform, and whether every predicted median is a whole number.
# Writes bench/results/counts.md and counts.csv.
suppressPackageStartupMessages(library(veltrask))
args <- commandArgs(trailingOnly = TRUE)
seed_arg <- sub("^--seeds=", "", grep("^--seeds=", args, value = TRUE))
seeds <- if (length(seed_arg)) as.integer(strsplit(seed_arg, ",")[[1]]) else 1:5
has_drf <- requireNamespace("drf", quietly = TRUE)

data_sets <- list(
  nmes = function() {
    data("NMES1988", package = "AER", envir = environment())
    NMES1988[, setdiff(names(NMES1988), c("nvisits", "ovisits", "novisits"))]
  },
  poisson = function() {
    n <- 6000
    x1 <- runif(n)
    x2 <- runif(n)
    data.frame(x1 = x1, x2 = x2, visits = rpois(n, exp(-1 + 2.5 * x1 + 0.5 * x2)))
  })

# Scores of a distribution given by its CDF at the whole numbers 0..top
# (a matrix, one row per test row) against the test responses.
count_scores <- function(cdf, y) {
  top <- ncol(cdf) - 1
  steps <- outer(y, 0:top, "<=")
  below <- cbind(0, cdf)[cbind(seq_along(y), y + 1)]
  at <- cdf[cbind(seq_along(y), y + 1)]
  pit <- below + runif(length(y)) * (at - below)
  list(zero = mean(cdf[, 1]), crps = mean(rowSums((cdf - steps)^2)),
       ks = unname(suppressWarnings(stats::ks.test(pit, "punif")$statistic)))
}

run_veltrask <- function(train, test, support = "auto", calibrate = FALSE) {
  if (calibrate) {
    part <- sample(nrow(train)) <= round(0.75 * nrow(train))
    fit <- veltrask(visits ~ ., data = train[part, ], support = support)
    fit <- veltrask_calibrate(fit, train[!part, ])
  } else {
    fit <- veltrask(visits ~ ., data = train, support = support)
  }
  y <- test$visits
  q <- predict(fit, test)
  median <- predict(fit, test, quantiles = 0.5)
  set.seed(1)
  pit <- if (support == "continuous") {
    predict(fit, test, type = "cdf", y = y, paired = TRUE)
  } else {
    veltrask:::fit_pit(fit, test, y, calibrated = TRUE)
  }
  # The CRPS of the fit's own distribution: exact for an uncalibrated fit;
  # a calibrated one is scored as the distribution of its quantiles.
  crps <- veltrask_crps(q, y, tail_index = fit$tail_index)
  data.frame(zero = mean(predict(fit, test, type = "cdf", y = 0)),
             negative = mean(predict(fit, test, type = "cdf", y = -1e-9)),
             crps = crps, ks = unname(suppressWarnings(stats::ks.test(pit, "punif")$statistic)),
             whole_medians = all(median == round(median)), n_trees = fit$n_trees)
}

run_drf <- function(train, test) {
  form <- visits ~ . - 1
  x_train <- stats::model.matrix(form, train)
  x_test <- stats::model.matrix(form, test)
  forest <- drf::drf(X = x_train, Y = train$visits)
  w <- as.matrix(predict(forest, newdata = x_test)$weights)
  y_train <- train$visits
  top <- max(c(y_train, test$visits))
  ind <- outer(y_train, 0:top, "<=")
  cdf <- w %*% ind
  cdf <- pmin(cdf, 1)
  set.seed(1)
  s <- count_scores(cdf, test$visits)
  # The forest's median: the least training response its weights reach 1/2 at.
  median <- apply(cdf, 1, function(f) which(f >= 0.5 - 1e-12)[1] - 1)
  data.frame(zero = s$zero, negative = 0, crps = s$crps, ks = s$ks,
             whole_medians = all(median == round(median)), n_trees = NA)
}

rows <- NULL
for (name in names(data_sets)) {
  for (seed in seeds) {
    set.seed(seed)
    d <- data_sets[[name]]()
    test_rows <- sample(nrow(d), round(nrow(d) / 3))
    train <- d[-test_rows, ]
    test <- d[test_rows, ]
    truth <- if (name == "poisson") mean(dpois(0, exp(-1 + 2.5 * test$x1 + 0.5 * test$x2))) else NA
    systems <- list(
      veltrask = function() run_veltrask(train, test),
      veltrask_continuous = function() run_veltrask(train, test, support = "continuous"),
      veltrask_calibrated = function() run_veltrask(train, test, calibrate = TRUE))
    if (has_drf) systems$drf <- function() run_drf(train, test)
    for (system in names(systems)) {
      set.seed(seed)
      r <- systems[[system]]()
      rows <- rbind(rows, data.frame(data = name, seed = seed, system = system,
                                     zeros = mean(test$visits == 0), true_zero = truth, r))
      message(sprintf("%s seed %d %s: P(Y<=0) %.4f (zeros %.4f), CRPS %.4f, KS %.4f", name, seed,
                      system, r$zero, mean(test$visits == 0), r$crps, r$ks))
    }
  }
}

dir.create("bench/results", showWarnings = FALSE, recursive = TRUE)
utils::write.csv(rows, "bench/results/counts.csv", row.names = FALSE)
mean_by <- stats::aggregate(cbind(zeros, true_zero, zero, negative, crps, ks) ~ data + system,
                            data = transform(rows, true_zero = ifelse(is.na(true_zero), -1, true_zero)),
                            FUN = mean)
whole <- stats::aggregate(whole_medians ~ data + system, rows, all)
mean_by$whole_medians <- whole$whole_medians[match(paste(mean_by$data, mean_by$system),
                                                   paste(whole$data, whole$system))]
mean_by$true_zero[mean_by$true_zero < 0] <- NA
fmt <- function(v, digits = 4) ifelse(is.na(v), "", formatC(v, format = "f", digits = digits))
lines <- c(
  "# Counts: point masses on the whole numbers",
  "",
  sprintf("Made by `R_LIBS=<veltrask library>:bench/lib Rscript bench/counts.R --seeds=%s` (veltrask %s%s).",
          paste(seeds, collapse = ","), as.character(utils::packageVersion("veltrask")),
          if (has_drf) sprintf(", drf %s", as.character(utils::packageVersion("drf"))) else ", drf not installed"),
  "Means over the seeds of held-out scores (a third of the rows each seed); see the script's header.",
  "`P(Y<=0)` is the mean predicted probability of a zero, `zeros` the observed share (and `true` the",
  "simulation's mean probability), `P(Y<0)` the mean probability below zero, CRPS exact for each",
  "distribution, KS the Kolmogorov-Smirnov distance of randomised PIT values from uniform.",
  "",
  "| data | system | zeros | true | P(Y<=0) | P(Y<0) | CRPS | PIT KS | whole medians |",
  "|---|---|---:|---:|---:|---:|---:|---:|---|")
for (i in seq_len(nrow(mean_by))) {
  r <- mean_by[i, ]
  lines <- c(lines, sprintf("| %s | %s | %s | %s | %s | %s | %s | %s | %s |", r$data, r$system,
                            fmt(r$zeros), fmt(r$true_zero), fmt(r$zero), fmt(r$negative),
                            fmt(r$crps), fmt(r$ks), if (r$whole_medians) "yes" else "no"))
}
lines <- c(lines, "", "Per seed: `bench/results/counts.csv`.")
writeLines(lines, "bench/results/counts.md")
cat(lines, sep = "\n")
