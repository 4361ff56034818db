# Calibration on real tables: candidate calibrations compared on the same
# calibration rows, and the default fit's own calibration as a user gets it.
#   Rscript bench/calibration.R
# Uses the veltrask found on R_LIBS / .libPaths(), run from the repository
# root; needs AER, modeldata (>= 1.2, for hotel_rates), fueleconomy and
# ggplot2 (bench/R/calibration_tables.R). Every table is split in half under
# its seed, to fit and to test; two tables also run with seeds 2 and 3.
# Writes bench/results/calibration.md, calibration-candidates.csv and
# calibration-defaults.csv; intermediate splits go to
# bench/work/calibration-rows/.
suppressPackageStartupMessages(library(veltrask))
source(file.path("bench", "R", "calibration_tables.R"))
source(file.path("bench", "R", "calibration_candidates.R"))
threads <- 2
# --reuse-defaults remakes the report from the default fits of
# bench/results/calibration-defaults.csv (the candidates are recomputed from
# the splits kept in bench/work/calibration-rows/).
reuse_defaults <- "--reuse-defaults" %in% commandArgs(trailingOnly = TRUE)
runs <- data.frame(table = c("nmes", "diamonds", "hotel", "chicago", "star", "fuel", "cps",
                             "hotel", "hotel", "chicago", "chicago"),
                   seed = c(1, 1, 1, 1, 1, 1, 1, 2, 3, 2, 3))
work <- file.path("bench", "work", "calibration-rows")
dir.create(work, showWarnings = FALSE, recursive = TRUE)

# The rows a default fit calibrates itself on, made as veltrask() makes them:
# below 20 000 training rows every row as the model of its fold in a 5-fold
# cross-validation predicts it, with the final model grown on all rows; from
# 20 000 rows the 10 % held out, as the model grown without them predicts
# them, which is then the final model.
candidate_split <- function(table, seed) {
  path <- file.path(work, sprintf("%s-%d.rds", table, seed))
  if (file.exists(path)) return(readRDS(path))
  parts <- split_table(calibration_tables[[table]](), seed)
  train <- parts$train
  n <- nrow(train)
  set.seed(seed + 100)
  # The candidates are continuous distributions: counts (NMES) too.
  if (n < 20000) {
    cv <- veltrask_cv(y ~ ., train, folds = 5, bandwidth = FALSE, threads = threads)
    final <- veltrask(y ~ ., train, cv = cv, calibrate = FALSE, support = "continuous",
                      threads = threads)
    cal_q <- unname(cv$out_of_fold)
    y_cal <- train$y
  } else {
    held <- sort(sample.int(n, round(0.1 * n)))
    final <- veltrask(y ~ ., train[-held, ], valid = train[held, ],
                      max_depth = veltrask:::default_depth(n), calibrate = FALSE,
                      support = "continuous", threads = threads)
    cal_q <- unname(predict(final, train[held, ]))
    y_cal <- train$y[held]
  }
  out <- list(table = table, seed = seed, levels = veltrask:::model_levels(final),
              tails = veltrask:::fit_tails(final), cal_q = cal_q, y_cal = y_cal,
              test_q = unname(predict(final, parts$test)), y_test = parts$test$y)
  saveRDS(out, path)
  out
}

candidate_rows <- list()
for (i in seq_len(nrow(runs))) {
  S <- candidate_split(runs$table[i], runs$seed[i])
  for (name in names(calibration_candidates)) {
    D <- suppressWarnings(calibration_candidates[[name]](S))
    m <- suppressWarnings(distribution_metrics(D, S$y_test))
    candidate_rows[[length(candidate_rows) + 1]] <- data.frame(
      table = S$table, seed = S$seed, n_cal = length(S$y_cal), candidate = name, t(m),
      r90 = m[["w90"]] / cqr_width_at(S, m[["cov90"]]),
      r95 = m[["w95"]] / cqr_width_at(S, m[["cov95"]]), check.names = FALSE)
  }
  cat("candidates:", S$table, S$seed, "\n")
}
candidates <- do.call(rbind, candidate_rows)

# Default fits as users get them: the fit's own calibration (the default:
# cross-validated below 20 000 training rows, held-out rows from there),
# CQR from the same rows (the same model: calibration draws no random
# number), the calibration on held-out rows (early_stopping = "holdout",
# below 20 000 rows), a calibration on rows of one's own (a fifth of the
# training rows, the fit on the rest) and, from 20 000 rows, the fit that
# cross-validates there too (early_stopping = "cv").
fit_metrics <- function(fit, test, calibrated = TRUE) {
  y <- test$y
  # The fit's own distribution, calibrated or not; for counts (NMES) it has
  # point masses and its log score is the log of the mass at the response.
  own <- function(score) {
    if (calibrated) return(score(fit, y, newdata = test))
    score(predict(fit, test, calibrated = FALSE), y, tail_index = fit$tail_index)
  }
  c(trees = fit$n_trees,
    interval_metrics(function(level) {
      predict(fit, test, type = "interval", level = level, calibrated = calibrated)
    }, y),
    pinball = mean(veltrask_pinball(predict(fit, test, calibrated = calibrated), y)),
    crps400 = crps_400(predict(fit, test, quantiles = lv400, calibrated = calibrated), y),
    crps = own(veltrask_crps), log = own(veltrask_log_score))
}

default_rows <- list()
for (i in seq_len(if (reuse_defaults) 0 else nrow(runs))) {
  table <- runs$table[i]
  seed <- runs$seed[i]
  parts <- split_table(calibration_tables[[table]](), seed)
  train <- parts$train
  test <- parts$test
  large <- nrow(train) >= 20000
  set.seed(seed + 100)
  fit <- veltrask(y ~ ., train, threads = threads)
  set.seed(seed + 100)
  cqr <- veltrask(y ~ ., train, calibrate = "cqr", threads = threads)
  stopifnot(identical(cqr$bytes, fit$bytes))
  set.seed(seed + 100)
  other <- veltrask(y ~ ., train, early_stopping = if (large) "cv" else "holdout",
                    threads = threads)
  set.seed(seed + 100)
  own_rows <- sort(sample.int(nrow(train), round(0.2 * nrow(train))))
  mine <- veltrask(y ~ ., train[-own_rows, ], calibrate = FALSE, threads = threads)
  mine_cal <- veltrask_calibrate(mine, train[own_rows, ])
  other_name <- if (large) "cross-validated" else "held-out"
  variants <- list(list("raw", fit, FALSE), list("default (shift)", fit, TRUE),
                   list("CQR (calibrate = \"cqr\")", cqr, TRUE),
                   list(paste0(other_name, ": raw"), other, FALSE),
                   list(paste0(other_name, ": calibrated"), other, TRUE),
                   list("own rows: raw", mine, FALSE), list("own rows: calibrated", mine_cal, TRUE))
  cqr_w <- fit_metrics(cqr, test)[c("w90", "w95")]
  for (v in variants) {
    m <- fit_metrics(v[[2]], test, v[[3]])
    default_rows[[length(default_rows) + 1]] <- data.frame(
      table = table, seed = seed, n_train = nrow(train),
      n_cal = if (v[[3]]) v[[2]]$calibration$n else NA, fit = v[[1]],
      support = if (is.null(v[[2]]$support)) "continuous" else v[[2]]$support$type, t(m),
      r90 = m[["w90"]] / cqr_w[[1]], r95 = m[["w95"]] / cqr_w[[2]], check.names = FALSE)
  }
  cat("default:", table, seed, "\n")
}
defaults <- if (reuse_defaults) {
  kept <- utils::read.csv(file.path("bench", "results", "calibration-defaults.csv"),
                          check.names = FALSE, stringsAsFactors = FALSE)
  kept[setdiff(names(kept), c("crps_vs_raw", "log_vs_raw"))]
} else {
  do.call(rbind, default_rows)
}

fmt <- function(d, cols, digits) {
  body <- vapply(seq_len(nrow(d)), function(i) {
    cells <- vapply(cols, function(col) {
      v <- d[[col]][i]
      if (is.numeric(v)) {
        if (is.na(v)) "" else if (!is.finite(v)) format(v) else formatC(v, digits = digits[[col]], format = "f")
      } else as.character(v)
    }, "")
    paste("|", paste(cells, collapse = " | "), "|")
  }, "")
  c(paste("|", paste(cols, collapse = " | "), "|"),
    paste("|", paste(ifelse(vapply(cols, function(col) is.numeric(d[[col]]), TRUE), "---:", "---"),
                     collapse = " | "), "|"),
    body)
}
digits <- list(seed = 0, n_cal = 0, n_train = 0, trees = 0, cov80 = 3, cov90 = 3, cov95 = 3,
               narrow90 = 3, below90 = 3, above90 = 3, r90 = 3, r95 = 3, pinball = 4, crps = 4,
               crps400 = 4, log = 3, modes = 2, w90 = 3, w95 = 3)
# Relative CRPS and log score against the raw fit of the same run.
relative <- function(d, key, raw_name) {
  d$crps_vs_raw <- NA_real_
  d$log_vs_raw <- NA_real_
  for (i in seq_len(nrow(d))) {
    same <- d$table == d$table[i] & d$seed == d$seed[i] & d[[key]] == raw_name[[d[[key]][i]]]
    d$crps_vs_raw[i] <- d$crps[i] / d$crps[same]
    d$log_vs_raw[i] <- d$log[i] - d$log[same]
  }
  d
}
candidates <- relative(candidates, "candidate", stats::setNames(rep("raw", length(names(calibration_candidates))),
                                                                names(calibration_candidates)))
raw_of <- c(raw = "raw", `default (shift)` = "raw", `CQR (calibrate = "cqr")` = "raw",
            `held-out: raw` = "held-out: raw", `held-out: calibrated` = "held-out: raw",
            `cross-validated: raw` = "cross-validated: raw",
            `cross-validated: calibrated` = "cross-validated: raw",
            `own rows: raw` = "own rows: raw", `own rows: calibrated` = "own rows: raw")
defaults <- relative(defaults, "fit", raw_of)
digits$crps_vs_raw <- 4
digits$log_vs_raw <- 3

summary_of <- function(d, name) {
  rows <- d[d$candidate == name, ]
  c(worst_cov = max(abs(c(rows$cov80 - 0.8, rows$cov90 - 0.9, rows$cov95 - 0.95))),
    narrow_min = min(rows$narrow90), r90 = mean(rows$r90), r95 = mean(rows$r95),
    crps_max = max(rows$crps_vs_raw), log_max = max(rows$log_vs_raw))
}
overview <- do.call(rbind, lapply(names(calibration_candidates), function(name) {
  data.frame(candidate = name, t(summary_of(candidates, name)), check.names = FALSE)
}))

worst <- function(r) max(abs(c(r$cov80 - 0.8, r$cov90 - 0.9, r$cov95 - 0.95)))
default_overview <- do.call(rbind, lapply(unique(defaults$fit), function(name) {
  rows <- defaults[defaults$fit == name, ]
  data.frame(fit = name, worst_cov = worst(rows),
             worst_cov_continuous = worst(rows[rows$support == "continuous", ]),
             worst_side_counts = if (any(rows$support != "continuous")) {
               max(c(rows$below90, rows$above90)[rep(rows$support != "continuous", 2)])
             } else NA,
             narrow_min = min(rows$narrow90), crps_max = max(rows$crps_vs_raw),
             log_max = max(rows$log_vs_raw), r90 = mean(rows$r90), r95 = mean(rows$r95),
             check.names = FALSE)
}))

# What cross-validating (below 20 000 rows) does to the trees and the
# accuracy of the default fit against holding rows out: the test pinball
# loss (over the fitted levels) and CRPS of both, raw and calibrated.
pair <- function(name) defaults[defaults$fit == name, ]
small <- defaults$n_train < 20000
accuracy <- merge(
  merge(pair("raw")[, c("table", "seed", "trees", "pinball", "crps")],
        pair("held-out: raw")[, c("table", "seed", "trees", "pinball", "crps")],
        by = c("table", "seed"), suffixes = c("", "_held")),
  merge(pair("default (shift)")[, c("table", "seed", "crps", "log")],
        pair("held-out: calibrated")[, c("table", "seed", "crps", "log")],
        by = c("table", "seed"), suffixes = c("_cal", "_cal_held")),
  by = c("table", "seed"))
accuracy <- data.frame(table = accuracy$table, seed = accuracy$seed,
                       trees_cv = accuracy$trees, trees_held = accuracy$trees_held,
                       pinball_ratio = accuracy$pinball / accuracy$pinball_held,
                       crps_raw_ratio = accuracy$crps / accuracy$crps_held,
                       crps_cal_ratio = accuracy$crps_cal / accuracy$crps_cal_held,
                       log_cal_diff = accuracy$log_cal - accuracy$log_cal_held)
accuracy <- accuracy[order(match(accuracy$table, runs$table), accuracy$seed), ]

dir.create(file.path("bench", "results"), showWarnings = FALSE)
utils::write.csv(candidates, file.path("bench", "results", "calibration-candidates.csv"),
                 row.names = FALSE)
utils::write.csv(defaults, file.path("bench", "results", "calibration-defaults.csv"), row.names = FALSE)

calibrated_fits <- c("default (shift)", "CQR (calibrate = \"cqr\")", "held-out: calibrated",
                     "cross-validated: calibrated", "own rows: calibrated")
calibrated <- defaults[defaults$fit %in% calibrated_fits, ]
default_fit <- defaults[defaults$fit == "default (shift)", ]
continuous <- default_fit$support == "continuous"
verdict <- function(ok) if (ok) "met" else "not met"
package_rows <- candidates[candidates$candidate == "pooled per level (shift)", ]
worst_row <- function(d, value) {
  i <- which.max(value)
  sprintf("%s seed %d", d$table[i], d$seed[i])
}
summary_lines <- c(
  "## Summary",
  "",
  sprintf("- Default fits' 80/90/95%% intervals, largest distance from their level on the %d runs (every table has 2 000+ training rows): %.3f for the continuous responses (%s), %s. The counts' intervals (NMES, fuel) cover more, as counts do: their ends are counts; the shares of responses below and above their 90%% intervals are at most %.3f (0.05 each for an honest interval).",
          nrow(default_fit), worst(default_fit[continuous, ]),
          worst_row(default_fit[continuous, ], pmax(abs(default_fit$cov80 - 0.8), abs(default_fit$cov90 - 0.9), abs(default_fit$cov95 - 0.95))[continuous]),
          verdict(worst(default_fit[continuous, ]) <= 0.02),
          max(c(default_fit$below90, default_fit$above90)[rep(!continuous, 2)])),
  sprintf("- Narrowest fifth of the default fits' 90%% intervals: lowest coverage %.3f (%s), %s (target 0.86).",
          min(default_fit$narrow90), worst_row(default_fit, -default_fit$narrow90),
          verdict(min(default_fit$narrow90) >= 0.86)),
  sprintf("- CRPS of every calibrated fit (%s) against its raw fit: at most %.4f times (%s), %s (target 1.01).",
          paste(calibrated_fits, collapse = ", "), max(calibrated$crps_vs_raw),
          worst_row(calibrated, calibrated$crps_vs_raw),
          verdict(max(calibrated$crps_vs_raw) <= 1.01)),
  sprintf("- Log score against the raw fit's, the largest difference by fit (target 0): %s.",
          paste(vapply(calibrated_fits, function(name) {
            r <- calibrated[calibrated$fit == name, ]
            sprintf("%s %+.3f (%s, %s)", name, max(r$log_vs_raw), worst_row(r, r$log_vs_raw),
                    verdict(max(r$log_vs_raw) <= 0))
          }, ""), collapse = "; ")),
  sprintf("- The default calibration's 90%% and 95%% intervals against CQR's from the same calibration rows at the same test coverage (candidates' table, `pooled per level (shift)`): %.3f and %.3f as wide on average, %s (target 1.03). Against CQR at the nominal level (default fits' table), continuous responses: %.3f and %.3f; counts, whose wider intervals also cover more: %.3f and %.3f.",
          mean(package_rows$r90), mean(package_rows$r95),
          verdict(mean(package_rows$r90) <= 1.03 && mean(package_rows$r95) <= 1.03),
          mean(default_fit$r90[continuous]), mean(default_fit$r95[continuous]),
          mean(default_fit$r90[!continuous]), mean(default_fit$r95[!continuous])),
  sprintf("- Cross-validating below 20 000 rows against holding rows out: test pinball loss %.4f times as high on average (%.4f to %.4f), raw CRPS %.4f, calibrated CRPS %.4f (%.4f to %.4f).",
          mean(accuracy$pinball_ratio), min(accuracy$pinball_ratio), max(accuracy$pinball_ratio),
          mean(accuracy$crps_raw_ratio), mean(accuracy$crps_cal_ratio),
          min(accuracy$crps_cal_ratio), max(accuracy$crps_cal_ratio)))

lines <- c(
  "# Calibration on real tables",
  "",
  sprintf("`Rscript bench/calibration.R` on %s (R %s, veltrask %s), %d threads. Every table is",
          format(Sys.Date()), getRversion(), packageVersion("veltrask"), threads),
  "split in half under its seed, to fit and to test; hotel and chicago also run with seeds 2",
  "and 3. Tables (bench/R/calibration_tables.R): doctor's office visits (AER::NMES1988,",
  "counts), diamond prices (ggplot2::diamonds) and hotel room prices (modeldata::hotel_rates),",
  "both skewed, daily Chicago ridership with calendar features (modeldata::Chicago), first-grade",
  "maths scores (AER::STAR), highway fuel economy (fueleconomy::vehicles), wages",
  "(AER::CPS1988). Coverage, widths and scores are on the test rows. The spread of the",
  "coverage over splits of the smaller tables is in calibration-spread.md.",
  "",
  summary_lines,
  "",
  "Columns: `cov80/90/95` coverage of the central intervals; `narrow90` coverage of the",
  "narrowest fifth of the 90% intervals (by their own width); `r90`, `r95` mean width",
  "against CQR's (one constant widening of the raw interval from the same calibration rows,",
  "as the issue defines it) at the same test coverage (CQR's level found by bisection so",
  "that it covers what the candidate covers; in the default fits' table, against CQR at the",
  "nominal level); `crps` the CRPS of the whole distribution (candidates: 2 x the mean",
  "pinball loss over 400 levels; default fits: the exact CRPS, `veltrask_crps(fit, y,",
  "newdata = )`, with `crps400` the 400-level figure beside it); `crps_vs_raw` its ratio",
  "to the raw fit's; `log` the mean log score and `log_vs_raw` its difference to the raw",
  "fit's (negative is better); `modes` the mean number of local maxima of the density of",
  "60 test rows (raw distributions count a spike at each tie of their fitted quantiles);",
  "`trees` the fit's number of trees, `pinball` its test pinball loss over the fitted levels.",
  "",
  "## Candidates on the same calibration rows",
  "",
  "The rows a default fit calibrates itself on: below 20 000 training rows every row as the",
  "model of its fold in a 5-fold cross-validation predicts it, from 20 000 rows (diamonds)",
  "the 10% held out, as the model grown without them predicts them. Each candidate",
  "calibrates on them and is applied to the test rows' quantiles of the default's final",
  "model (grown on all rows below 20 000 rows, the held-out model above). `pooled per level",
  "(shift)` is the package's default; `pooled, at its levels only` the same shifts with the",
  "calibrated distribution straight between the calibration's levels in the tails too (as",
  "before it followed the uncalibrated tails' curve between them); `pooled across tails",
  "and body` the shifts pooled by adjacent violators over all levels, the tails' with the",
  "fitted levels' (before a tail asking for the opposite of the body was kept from pulling",
  "it); `pooled, within noise left` the default with every level's shift left at 0 where",
  "the uncalibrated quantile covers its level within one binomial standard error of the",
  "calibration rows.",
  "",
  "Summary over every run: the largest distance of any coverage from its level, the",
  "smallest narrow-fifth coverage, mean width ratios, the largest CRPS ratio and log-score",
  "difference to the raw fit.",
  "",
  fmt(overview, names(overview), list(worst_cov = 3, narrow_min = 3, r90 = 3, r95 = 3,
                                      crps_max = 4, log_max = 3)),
  "",
  fmt(candidates, c("table", "seed", "n_cal", "candidate", "cov80", "cov90", "cov95", "narrow90",
                    "r90", "r95", "crps_vs_raw", "log", "log_vs_raw", "modes"), digits),
  "",
  "## Default fits",
  "",
  "`veltrask(y ~ ., train)` as it comes (below 20 000 training rows its trees chosen by a",
  "5-fold cross-validation and calibrated on every row's out-of-fold prediction; from",
  "20 000 rows on the rows it holds out, each half of them scored at the round the other",
  "half chose), the same fit with `calibrate = \"cqr\"`, the fit that holds rows out below",
  "20 000 rows (`early_stopping = \"holdout\"`, the default before) or cross-validates from",
  "there (`early_stopping = \"cv\"`), and a fit on four fifths of the training rows",
  "calibrated with `veltrask_calibrate()` on the other fifth. `r90`, `r95`: mean width",
  "against the CQR fit's at the nominal level. NMES is a count: its default fits put point",
  "masses on the whole numbers, their intervals' ends are counts, and their log score is",
  "that of the masses (the candidates above treat it as continuous). Highway miles per",
  "gallon (fuel) are whole numbers too, and found to be counts. `below90`, `above90`: the",
  "shares of test responses below and above the 90% interval, each at most 0.05 for an",
  "honest interval (what a discrete response's intervals keep).",
  "",
  "Summary by fit over every run: the largest distance of a coverage from its level (all",
  "tables, and those whose fits are continuous), the largest share beyond one end of the",
  "counts' 90% intervals, the smallest narrow-fifth coverage, the largest CRPS ratio and",
  "log-score difference to the fit's raw distribution, the mean width ratios to CQR.",
  "",
  fmt(default_overview, names(default_overview),
      list(worst_cov = 3, worst_cov_continuous = 3, worst_side_counts = 3, narrow_min = 3,
           crps_max = 4, log_max = 3, r90 = 3, r95 = 3)),
  "",
  "Trees and accuracy of the default against the fit that holds rows out (below 20 000",
  "rows): test pinball loss and CRPS of the raw fits, CRPS and log score of the calibrated",
  "ones (ratios and differences, default over held-out).",
  "",
  fmt(accuracy, names(accuracy), list(seed = 0, trees_cv = 0, trees_held = 0, pinball_ratio = 4,
                                      crps_raw_ratio = 4, crps_cal_ratio = 4, log_cal_diff = 3)),
  "",
  fmt(defaults, c("table", "seed", "n_train", "n_cal", "fit", "support", "trees", "cov80", "cov90",
                  "cov95", "below90", "above90", "narrow90", "r90", "r95", "pinball", "crps",
                  "crps400", "crps_vs_raw", "log", "log_vs_raw"), digits)
)
writeLines(lines, file.path("bench", "results", "calibration.md"))
cat(lines, sep = "\n")
