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
#   veltrask            the package default, which finds the counts (support
#                       "auto") and calibrates itself on its held-out rows
#   veltrask_uncalibrated the same fit, predicted with calibrated = FALSE
#   veltrask_continuous the same fit with support = "continuous" (the
#                       distribution before point masses existed), calibrated
#                       and (_uncalibrated) not
#   veltrask_calibrated the default fit on three quarters of the fitting rows,
#                       calibrated with veltrask_calibrate() on the other quarter
#   drf                 drf::drf() on the model matrix; its distribution is the
#                       forest's weights on the training responses
# Measured on the test rows: the mean predicted P(Y <= 0) (and the observed
# share of zeros), the mean P(Y < 0), the CRPS and log score (exact for each
# distribution; the log of the mass at the response for point masses, of the
# density for a continuous one), the Kolmogorov-Smirnov distance of
# randomised PIT values from uniform, the coverage of the central 80% and 90%
# intervals and the shares of responses below and above the 90% interval,
# and whether every predicted median is a whole number.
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
       log = mean(-log(pmax(at - below, 1e-300))),
       ks = unname(suppressWarnings(stats::ks.test(pit, "punif")$statistic)))
}

interval_scores <- function(interval_at, y) {
  iv80 <- interval_at(0.8)
  iv90 <- interval_at(0.9)
  c(cov80 = mean(y >= iv80[, 1] & y <= iv80[, 2]), cov90 = mean(y >= iv90[, 1] & y <= iv90[, 2]),
    below90 = mean(y < iv90[, 1]), above90 = mean(y > iv90[, 2]))
}

# One fit's scores on the test rows, calibrated or not.
score_veltrask <- function(fit, test, calibrated) {
  y <- test$visits
  median <- predict(fit, test, quantiles = 0.5, calibrated = calibrated)
  set.seed(1)
  pit <- veltrask:::fit_pit(fit, test, y, calibrated = calibrated)
  # The quantiles predict() gives score as the fit's own distribution
  # (calibrated or not) when it has point masses; a continuous one is scored
  # through the fit.
  q <- predict(fit, test, calibrated = calibrated)
  own <- if (inherits(q, "veltrask_quantiles")) list(q) else if (calibrated) list(fit, newdata = test) else
    list(q, tail_index = fit$tail_index)
  crps <- do.call(veltrask_crps, c(own[1], list(y = y), own[-1]))
  log <- do.call(veltrask_log_score, c(own[1], list(y = y), own[-1]))
  data.frame(zero = mean(predict(fit, test, type = "cdf", y = 0, calibrated = calibrated)),
             negative = mean(predict(fit, test, type = "cdf", y = -1e-9, calibrated = calibrated)),
             crps = crps, log = log,
             ks = unname(suppressWarnings(stats::ks.test(pit, "punif")$statistic)),
             t(interval_scores(function(level) {
               predict(fit, test, type = "interval", level = level, calibrated = calibrated)
             }, y)),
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
  # The forest's quantiles: the least count its weights reach the level at.
  q_at <- function(p) apply(cdf, 1, function(f) which(f >= p - 1e-12)[1] - 1)
  median <- q_at(0.5)
  data.frame(zero = s$zero, negative = 0, crps = s$crps, log = s$log, ks = s$ks,
             t(interval_scores(function(level) cbind(q_at((1 - level) / 2), q_at((1 + level) / 2)),
                               test$visits)),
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
    set.seed(seed)
    fit <- veltrask(visits ~ ., data = train)
    set.seed(seed)
    continuous <- veltrask(visits ~ ., data = train, support = "continuous")
    systems <- list(
      veltrask = function() score_veltrask(fit, test, TRUE),
      veltrask_uncalibrated = function() score_veltrask(fit, test, FALSE),
      veltrask_continuous = function() score_veltrask(continuous, test, TRUE),
      veltrask_continuous_uncalibrated = function() score_veltrask(continuous, test, FALSE),
      veltrask_calibrated = function() {
        part <- sample(nrow(train)) <= round(0.75 * nrow(train))
        own <- veltrask_calibrate(veltrask(visits ~ ., data = train[part, ], calibrate = FALSE),
                                  train[!part, ])
        score_veltrask(own, test, TRUE)
      })
    if (has_drf) systems$drf <- function() run_drf(train, test)
    for (system in names(systems)) {
      set.seed(seed)
      r <- systems[[system]]()
      rows <- rbind(rows, data.frame(data = name, seed = seed, system = system,
                                     zeros = mean(test$visits == 0), true_zero = truth, r))
      message(sprintf("%s seed %d %s: P(Y<=0) %.4f (zeros %.4f), CRPS %.4f, log %.4f, KS %.4f, cover %.3f / %.3f",
                      name, seed, system, r$zero, mean(test$visits == 0), r$crps, r$log, r$ks,
                      r$cov80, r$cov90))
    }
  }
}

dir.create("bench/results", showWarnings = FALSE, recursive = TRUE)
utils::write.csv(rows, "bench/results/counts.csv", row.names = FALSE)
mean_by <- stats::aggregate(cbind(zeros, true_zero, zero, negative, crps, log, ks, cov80, cov90,
                                  below90, above90) ~ data + system,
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
  "simulation's mean probability), `P(Y<0)` the mean probability below zero, CRPS and log score",
  "exact for each distribution (log mass at the response with point masses, log density without),",
  "KS the Kolmogorov-Smirnov distance of randomised PIT values from uniform, `cov80`/`cov90`",
  "the coverage of the central intervals, `below90`/`above90` the shares of responses below and",
  "above the 90% interval (each at most 0.05 for an honest one).",
  "",
  "| data | system | zeros | true | P(Y<=0) | P(Y<0) | CRPS | log | PIT KS | cov80 | cov90 | below90 | above90 | whole medians |",
  "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|")
for (i in seq_len(nrow(mean_by))) {
  r <- mean_by[i, ]
  lines <- c(lines, sprintf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |",
                            r$data, r$system, fmt(r$zeros), fmt(r$true_zero), fmt(r$zero),
                            fmt(r$negative), fmt(r$crps), fmt(r$log), fmt(r$ks), fmt(r$cov80, 3),
                            fmt(r$cov90, 3), fmt(r$below90, 3), fmt(r$above90, 3),
                            if (r$whole_medians) "yes" else "no"))
}
lines <- c(lines, "", "Per seed: `bench/results/counts.csv`.")
writeLines(lines, "bench/results/counts.md")
cat(lines, sep = "\n")
