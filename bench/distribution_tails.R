# Held-out coverage of wide intervals from the predicted distribution's tails.
#   Rscript bench/distribution_tails.R
# Uses the veltrask found on R_LIBS / .libPaths(); run from the repository
# root. On three simulations (normal, skewed and Cauchy noise, heteroscedastic,
# 20 000 rows to fit and 20 000 to test) and three real tables (ggplot2's
# diamonds, modeldata's ames and Chicago; half of the rows each to fit and to
# test), a default fit's central intervals at 50% to 99% are checked on the
# test rows: with the fit's estimated tail indices, with exponential tails
# (index 0) for comparison, and after calibration on a third of the fitting
# rows. Writes bench/results/distribution-tails.md.
suppressPackageStartupMessages(library(veltrask))
levels <- c(0.5, 0.8, 0.9, 0.95, 0.98, 0.99)

simulated <- function(kind, n) {
  x <- runif(n)
  x2 <- runif(n)
  e <- switch(kind, normal = rnorm(n), skewed = rexp(n) - 1, cauchy = rcauchy(n))
  data.frame(x = x, x2 = x2, y = 2 * x + (0.5 + x) * e)
}
halves <- function(d) {
  rows <- sample(nrow(d))
  list(train = d[rows[seq_len(nrow(d) %/% 2)], ], test = d[rows[-seq_len(nrow(d) %/% 2)], ])
}
sets <- list(
  normal = function() list(train = simulated("normal", 20000), test = simulated("normal", 20000)),
  skewed = function() list(train = simulated("skewed", 20000), test = simulated("skewed", 20000)),
  cauchy = function() list(train = simulated("cauchy", 20000), test = simulated("cauchy", 20000)),
  diamonds = function() {
    d <- as.data.frame(ggplot2::diamonds)[c("price", "carat", "cut", "color", "clarity", "depth", "table")]
    names(d)[1] <- "y"
    d$cut <- factor(d$cut, ordered = FALSE)
    d$color <- factor(d$color, ordered = FALSE)
    d$clarity <- factor(d$clarity, ordered = FALSE)
    halves(d)
  },
  ames = function() {
    d <- as.data.frame(modeldata::ames)[c("Sale_Price", "Gr_Liv_Area", "Year_Built", "Lot_Area",
                                         "Overall_Cond", "Neighborhood", "Total_Bsmt_SF")]
    names(d)[1] <- "y"
    d$Overall_Cond <- factor(d$Overall_Cond, ordered = FALSE)
    halves(d)
  },
  chicago = function() {
    d <- as.data.frame(modeldata::Chicago)[c("ridership", "Clark_Lake", "Austin", "temp", "percip",
                                            "Bulls_Home", "Bears_Home")]
    d$weekday <- factor(weekdays(modeldata::Chicago$date))
    names(d)[1] <- "y"
    halves(d)
  }
)

coverage_of <- function(fit, test) {
  vapply(levels, function(l) {
    veltrask_coverage(predict(fit, test, type = "interval", level = l), test$y)[["coverage"]]
  }, 0)
}

rows <- list()
for (name in names(sets)) {
  set.seed(19)
  d <- sets[[name]]()
  fit <- veltrask(y ~ ., d$train)
  light <- fit
  light$tail_index <- c(lower = 0, upper = 0)
  q <- predict(fit, d$test)
  # Calibrated: fitted on two thirds of the fitting rows, calibrated on the rest.
  part <- seq_len(nrow(d$train)) %% 3 == 0
  calibrated <- veltrask_calibrate(veltrask(y ~ ., d$train[!part, ]), d$train[part, ])
  after <- coverage_of(calibrated, d$test)
  rows[[length(rows) + 1]] <- data.frame(
    set = name, rows = sprintf("%d / %d", nrow(d$train), nrow(d$test)),
    tails = sprintf("%.2f, %.2f", fit$tail_index[1], fit$tail_index[2]),
    t(round(coverage_of(fit, d$test), 3)),
    exp_98 = round(coverage_of(light, d$test)[5], 3),
    cal_80 = round(after[2], 3), cal_95 = round(after[4], 3), cal_98 = round(after[5], 3),
    cal_99 = round(after[6], 3),
    crps = signif(veltrask_crps(q, d$test$y, tail_index = fit$tail_index), 4),
    log_score = round(veltrask_log_score(q, d$test$y, tail_index = fit$tail_index), 3),
    check.names = FALSE)
}
table <- do.call(rbind, rows)
names(table)[4:9] <- paste0(100 * levels, "%")

header <- c(
  "# Tails of the predicted distribution: held-out coverage",
  "",
  sprintf("`Rscript bench/distribution_tails.R` on %s (R %s). A default fit (K = 9) per set;",
          format(Sys.Date()), getRversion()),
  "coverage of its central intervals on the test rows with the estimated tail indices",
  "(lower, upper), and of the 98% interval with exponential tails (`exp_98`, index 0).",
  "`cal_*`: coverage after `veltrask_calibrate()` (fit on two thirds of the fitting rows,",
  "calibrated on the other third).",
  "CRPS and log score: the fit's predicted distribution on the test rows (mean).",
  "Levels above 90% lie beyond the fitted deciles: only the tails make them.",
  "",
  paste("|", paste(names(table), collapse = " | "), "|"),
  paste("|", paste(rep("---", ncol(table)), collapse = " | "), "|"),
  apply(table, 1, function(r) paste("|", paste(r, collapse = " | "), "|"))
)
dir.create(file.path("bench", "results"), showWarnings = FALSE)
writeLines(header, file.path("bench", "results", "distribution-tails.md"))
cat(header, sep = "\n")
