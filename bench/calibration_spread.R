# How much the default fit's coverage moves with the split, on tables small
# enough for it to matter: for each seed a table is split in half, and each
# half fits (the other tests) the default (below 20 000 training rows: trees
# chosen and calibration made by a 5-fold cross-validation, every row out of
# fold) and the fit that holds 10 % of its rows out for both
# (early_stopping = "holdout"), under the same seed. Coverage of the
# 80/90/95 % intervals and of the narrowest fifth of the 90 % ones, CRPS and
# log score on the test half; their mean and standard deviation over the
# runs, beside the binomial standard error of a coverage on the calibration
# rows.
#   R_LIBS=<veltrask library>:bench/lib Rscript bench/calibration_spread.R [--tables=chicago,star,nmes] [--seeds=1,2,3,4]
# Needs the packages of bench/R/calibration_tables.R. Writes
# bench/results/calibration-spread.md and calibration-spread.csv.
suppressPackageStartupMessages(library(veltrask))
source(file.path("bench", "R", "calibration_tables.R"))
args <- commandArgs(trailingOnly = TRUE)
arg <- function(name, default) {
  v <- sub(sprintf("^--%s=", name), "", grep(sprintf("^--%s=", name), args, value = TRUE))
  if (length(v)) strsplit(v, ",")[[1]] else default
}
tables <- arg("tables", c("chicago", "star", "nmes"))
seeds <- as.integer(arg("seeds", 1:4))
threads <- 2

scores <- function(fit, test) {
  y <- test$y
  cover <- function(level) {
    iv <- predict(fit, test, type = "interval", level = level)
    y >= iv[, 1] & y <= iv[, 2]
  }
  iv <- predict(fit, test, type = "interval", level = 0.9)
  width <- iv[, 2] - iv[, 1]
  c(cov80 = mean(cover(0.8)), cov90 = mean(cover(0.9)), cov95 = mean(cover(0.95)),
    narrow90 = mean(cover(0.9)[width <= stats::quantile(width, 0.2)]),
    crps = veltrask_crps(fit, y, newdata = test), log = veltrask_log_score(fit, y, newdata = test))
}

rows <- NULL
for (table in tables) {
  d <- calibration_tables[[table]]()
  for (seed in seeds) {
    parts <- split_table(d, seed)
    for (swapped in c(FALSE, TRUE)) {
      train <- if (swapped) parts$test else parts$train
      test <- if (swapped) parts$train else parts$test
      for (how in c("default", "holdout")) {
        set.seed(seed)
        fit <- if (how == "default") veltrask(y ~ ., train, threads = threads) else
          veltrask(y ~ ., train, early_stopping = "holdout", threads = threads)
        rows <- rbind(rows, data.frame(table = table, seed = seed, swapped = swapped, fit = how,
                                       n_train = nrow(train), n_cal = fit$calibration$n,
                                       trees = fit$n_trees, t(scores(fit, test))))
      }
      cat(table, seed, swapped, "\n")
    }
  }
}

measures <- c("cov80", "cov90", "cov95", "narrow90", "crps", "log")
summary_rows <- do.call(rbind, lapply(split(rows, list(rows$table, rows$fit), drop = TRUE), function(r) {
  data.frame(table = r$table[1], fit = r$fit[1], runs = nrow(r), n_cal = round(mean(r$n_cal)),
             binomial_se90 = sqrt(0.09 / mean(r$n_cal)),
             t(colMeans(r[measures])), t(stats::setNames(apply(r[measures], 2, stats::sd),
                                                           paste0("sd_", measures))),
             check.names = FALSE)
}))
summary_rows <- summary_rows[order(match(summary_rows$table, tables), summary_rows$fit), ]

fmt_table <- function(d, digits) {
  cells <- vapply(names(d), function(col) {
    v <- d[[col]]
    if (is.numeric(v)) formatC(v, format = "f", digits = digits[[col]] %||% 3) else as.character(v)
  }, character(nrow(d)))
  if (is.null(dim(cells))) cells <- matrix(cells, nrow = 1)
  c(paste("|", paste(names(d), collapse = " | "), "|"),
    paste("|", paste(ifelse(vapply(d, is.numeric, TRUE), "---:", "---"), collapse = " | "), "|"),
    apply(cells, 1, function(r) paste("|", paste(r, collapse = " | "), "|")))
}
`%||%` <- function(a, b) if (is.null(a)) b else a
lines <- c(
  "# Coverage over splits: cross-validated against held-out calibration",
  "",
  sprintf("`Rscript bench/calibration_spread.R --tables=%s --seeds=%s` on %s (R %s, veltrask %s), %d threads;",
          paste(tables, collapse = ","), paste(seeds, collapse = ","), format(Sys.Date()),
          getRversion(), packageVersion("veltrask"), threads),
  "see the script's header. Mean and standard deviation over the runs (seeds x both halves of",
  "each split); `binomial_se90` the standard error of a 90 % coverage on `n_cal` rows.",
  "",
  fmt_table(summary_rows, list(runs = 0, n_cal = 0, crps = 4, sd_crps = 4)),
  "",
  "Every run:",
  "",
  fmt_table(rows, list(seed = 0, n_train = 0, n_cal = 0, trees = 0, crps = 4)))
dir.create(file.path("bench", "results"), showWarnings = FALSE)
utils::write.csv(rows, file.path("bench", "results", "calibration-spread.csv"), row.names = FALSE)
writeLines(lines, file.path("bench", "results", "calibration-spread.md"))
cat(lines, sep = "\n")
