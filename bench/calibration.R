# Calibration on real tables: candidate calibrations compared on the same
# held-out rows, and the default fit's own calibration as a user gets it.
#   Rscript bench/calibration.R
# Uses the veltrask found on R_LIBS / .libPaths(), run from the repository
# root; needs AER, modeldata (>= 1.2, for hotel_rates), fueleconomy and
# ggplot2 (bench/R/calibration_tables.R). Every table is split in half under
# its seed, to fit and to test; two tables also run with seeds 2 and 3.
# Writes bench/results/calibration.md and calibration.csv; intermediate
# splits go to bench/work/calibration/.
suppressPackageStartupMessages(library(veltrask))
source(file.path("bench", "R", "calibration_tables.R"))
source(file.path("bench", "R", "calibration_candidates.R"))
threads <- 2
runs <- data.frame(table = c("nmes", "diamonds", "hotel", "chicago", "star", "fuel", "cps",
                             "hotel", "hotel", "chicago", "chicago"),
                   seed = c(1, 1, 1, 1, 1, 1, 1, 2, 3, 2, 3))
work <- file.path("bench", "work", "calibration")
dir.create(work, showWarnings = FALSE, recursive = TRUE)

# The default fit's held-out rows as the model that did not see them
# predicts them, made as veltrask() makes them (the same share of rows held
# out, the same depth, the trees grown again on all rows below 20 000 rows).
candidate_split <- function(table, seed) {
  path <- file.path(work, sprintf("%s-%d.rds", table, seed))
  if (file.exists(path)) return(readRDS(path))
  parts <- split_table(calibration_tables[[table]](), seed)
  train <- parts$train
  n <- nrow(train)
  set.seed(seed + 100)
  held <- sort(sample.int(n, round(0.1 * n)))
  depth <- veltrask:::default_depth(n)
  # The candidates are continuous distributions: counts (NMES) too.
  held_model <- veltrask(y ~ ., train[-held, ], valid = train[held, ], max_depth = depth,
                         calibrate = FALSE, support = "continuous", threads = threads)
  final <- if (n < 20000) {
    veltrask(y ~ ., train, n_rounds = held_model$n_trees, early_stopping = FALSE,
             max_depth = depth, calibrate = FALSE, support = "continuous", threads = threads)
  } else {
    held_model
  }
  out <- list(table = table, seed = seed, levels = veltrask:::model_levels(final),
              tails = veltrask:::fit_tails(final), cal_q = unname(predict(held_model, train[held, ])),
              y_cal = train$y[held], test_q = unname(predict(final, parts$test)),
              test_q_held_model = unname(predict(held_model, parts$test)), y_test = parts$test$y)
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
  # The same calibration applied to the held-out model's own predictions of
  # the test rows, and computed on fresh rows (a random part of the test rows)
  # instead of the rows that chose the number of trees.
  own <- S
  own$test_q <- S$test_q_held_model
  fresh <- vapply(1:20, function(r) {
    set.seed(r)
    pick <- sample(length(S$y_test), length(S$y_cal))
    A <- own
    A$test_q <- own$test_q[-pick, ]
    A$y_test <- own$y_test[-pick]
    B <- A
    B$cal_q <- own$test_q[pick, ]
    B$y_cal <- own$y_test[pick]
    cover <- function(X) {
      iv <- pd(package_candidate(X)$fit, X$test_q, "interval", level = 0.9)
      mean(X$y_test >= iv[, 1] & X$y_test <= iv[, 2])
    }
    c(cover(A), cover(B))
  }, numeric(2))
  iv <- pd(package_candidate(S)$fit, S$test_q, "interval", level = 0.9)
  iv_own <- pd(package_candidate(own)$fit, own$test_q, "interval", level = 0.9)
  candidate_rows[[length(candidate_rows)]]$refit90 <- mean(S$y_test >= iv[, 1] & S$y_test <= iv[, 2])
  candidate_rows[[length(candidate_rows)]]$held_model90 <- mean(own$y_test >= iv_own[, 1] &
                                                                 own$y_test <= iv_own[, 2])
  candidate_rows[[length(candidate_rows)]]$heldout_rows90 <- mean(fresh[1, ])
  candidate_rows[[length(candidate_rows)]]$fresh_rows90 <- mean(fresh[2, ])
  cat("candidates:", S$table, S$seed, "\n")
}
candidates <- do.call(rbind, lapply(candidate_rows, function(r) {
  for (v in c("refit90", "held_model90", "heldout_rows90", "fresh_rows90")) if (is.null(r[[v]])) r[[v]] <- NA
  r
}))

# Default fits as users get them: the fit's own calibration (the default),
# CQR from the same held-out rows (the same model: calibration draws no
# random number), a calibration on rows of one's own (a fifth of the
# training rows, the fit on the rest) and, for the first seed, a fit given a
# 5-fold cross-validation.
fit_metrics <- function(fit, test, calibrated = TRUE) {
  y <- test$y
  # The fit's own distribution, calibrated or not; for counts (NMES) it has
  # point masses and its log score is the log of the mass at the response.
  own <- function(score) {
    if (calibrated) return(score(fit, y, newdata = test))
    score(predict(fit, test, calibrated = FALSE), y, tail_index = fit$tail_index)
  }
  c(interval_metrics(function(level) {
      predict(fit, test, type = "interval", level = level, calibrated = calibrated)
    }, y),
    crps400 = crps_400(predict(fit, test, quantiles = lv400, calibrated = calibrated), y),
    crps = own(veltrask_crps), log = own(veltrask_log_score))
}

# Evaluates `expr` with the package's held-out rows scored at the round they
# chose, as before they were cross-fitted.
without_crossfit <- function(expr) {
  ns <- asNamespace("veltrask")
  original <- get("crossfit_quantiles", ns)
  utils::assignInNamespace("crossfit_quantiles", function(fitted, x, y, weights, crossfit) {
    original(fitted, x, y, weights, FALSE)
  }, ns)
  on.exit(utils::assignInNamespace("crossfit_quantiles", original, ns))
  expr
}

default_rows <- list()
for (i in seq_len(nrow(runs))) {
  table <- runs$table[i]
  seed <- runs$seed[i]
  parts <- split_table(calibration_tables[[table]](), seed)
  train <- parts$train
  test <- parts$test
  set.seed(seed + 100)
  fit <- veltrask(y ~ ., train, threads = threads)
  # The same fit with its held-out rows scored at the round they chose (the
  # calibration before it was cross-fitted).
  set.seed(seed + 100)
  selected <- without_crossfit(veltrask(y ~ ., train, threads = threads))
  stopifnot(identical(selected$bytes, fit$bytes))
  set.seed(seed + 100)
  cqr <- veltrask(y ~ ., train, calibrate = "cqr", threads = threads)
  stopifnot(identical(cqr$bytes, fit$bytes))
  set.seed(seed + 100)
  own_rows <- sort(sample.int(nrow(train), round(0.2 * nrow(train))))
  mine <- veltrask(y ~ ., train[-own_rows, ], calibrate = FALSE, threads = threads)
  mine_cal <- veltrask_calibrate(mine, train[own_rows, ])
  variants <- list(list("raw", fit, FALSE), list("default (shift)", fit, TRUE),
                   list("default, rounds as chosen", selected, TRUE),
                   list("CQR (calibrate = \"cqr\")", cqr, TRUE),
                   list("own rows: raw", mine, FALSE), list("own rows: calibrated", mine_cal, TRUE))
  if (seed == 1) {
    set.seed(seed + 100)
    cv <- veltrask_cv(y ~ ., train, folds = 5, bandwidth = FALSE, threads = threads)
    fit_cv <- veltrask(y ~ ., train, cv = cv, threads = threads)
    variants <- c(variants, list(list("cv: raw", fit_cv, FALSE), list("cv: cross-conformal", fit_cv, TRUE)))
  }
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
defaults <- do.call(rbind, default_rows)

dir.create(file.path("bench", "results"), showWarnings = FALSE)
utils::write.csv(candidates, file.path("bench", "results", "calibration-candidates.csv"),
                 row.names = FALSE)
utils::write.csv(defaults, file.path("bench", "results", "calibration-defaults.csv"), row.names = FALSE)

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
digits <- list(seed = 0, n_cal = 0, n_train = 0, cov80 = 3, cov90 = 3, cov95 = 3, narrow90 = 3,
               below90 = 3, above90 = 3,
               r90 = 3, r95 = 3, crps = 4, crps400 = 4, log = 3, modes = 2, w90 = 3, w95 = 3,
               refit90 = 3, held_model90 = 3, heldout_rows90 = 3, fresh_rows90 = 3)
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
raw_of <- c(raw = "raw", `default (shift)` = "raw", `default, rounds as chosen` = "raw",
            `CQR (calibrate = "cqr")` = "raw",
            `own rows: raw` = "own rows: raw", `own rows: calibrated` = "own rows: raw",
            `cv: raw` = "cv: raw", `cv: cross-conformal` = "cv: raw")
defaults <- relative(defaults, "fit", raw_of)
digits$crps_vs_raw <- 4
digits$log_vs_raw <- 3

summary_of <- function(d, name) {
  rows <- d[d$candidate == name & d$n_cal >= 200, ]
  c(worst_cov = max(abs(c(rows$cov80 - 0.8, rows$cov90 - 0.9, rows$cov95 - 0.95))),
    narrow_min = min(rows$narrow90), r90 = mean(rows$r90), r95 = mean(rows$r95),
    crps_max = max(rows$crps_vs_raw), log_max = max(rows$log_vs_raw))
}
overview <- do.call(rbind, lapply(names(calibration_candidates), function(name) {
  data.frame(candidate = name, t(summary_of(candidates, name)), check.names = FALSE)
}))

default_overview <- do.call(rbind, lapply(unique(defaults$fit), function(name) {
  rows <- defaults[defaults$fit == name, ]
  worst <- function(r) max(abs(c(r$cov80 - 0.8, r$cov90 - 0.9, r$cov95 - 0.95)))
  data.frame(fit = name, worst_cov = worst(rows),
             worst_cov_continuous = worst(rows[rows$support == "continuous", ]),
             narrow_min = min(rows$narrow90), crps_max = max(rows$crps_vs_raw),
             log_max = max(rows$log_vs_raw), r90 = mean(rows$r90), r95 = mean(rows$r95),
             check.names = FALSE)
}))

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
  "(AER::CPS1988). Coverage, widths and scores are on the test rows.",
  "",
  "Columns: `cov80/90/95` coverage of the central intervals; `narrow90` coverage of the",
  "narrowest fifth of the 90% intervals (by their own width); `r90`, `r95` mean width",
  "against CQR's (one constant widening of the raw interval from the same held-out rows,",
  "as the issue defines it) at the same test coverage (CQR's level found by bisection so",
  "that it covers what the candidate covers; in the second table, against CQR at the",
  "nominal level); `crps` the CRPS of the whole distribution (candidates: 2 x the mean",
  "pinball loss over 400 levels; default fits: the exact CRPS, `veltrask_crps(fit, y,",
  "newdata = )`, with `crps400` the 400-level figure beside it); `crps_vs_raw` its ratio",
  "to the raw fit's; `log` the mean log score and `log_vs_raw` its difference to the raw",
  "fit's (negative is better); `modes` the mean number of local maxima of the density of",
  "60 test rows (raw distributions count a spike at each tie of their fitted quantiles).",
  "",
  "## Candidates on the same held-out rows",
  "",
  "The rows a default fit holds out (10%), as the model grown without them predicts them;",
  "each candidate calibrates on them and is applied to the test rows' quantiles of the fit",
  "grown again on all rows (below 20 000 rows, as veltrask() does; diamonds keeps the",
  "held-out model). `pooled per level (shift)` is the package's default.",
  "",
  "Summary over the runs with at least 200 held-out rows: the largest distance of any",
  "coverage from its level, the smallest narrow-fifth coverage, mean width ratios, the",
  "largest CRPS ratio and log-score difference to the raw fit.",
  "",
  fmt(overview, names(overview), list(worst_cov = 3, narrow_min = 3, r90 = 3, r95 = 3,
                                      crps_max = 4, log_max = 3)),
  "",
  fmt(candidates, c("table", "seed", "n_cal", "candidate", "cov80", "cov90", "cov95", "narrow90",
                    "r90", "r95", "crps_vs_raw", "log", "log_vs_raw", "modes"), digits),
  "",
  "The guarantee of the held-out rows (package default calibration, 90% intervals):",
  "`refit90` applied to the refit's test quantiles, `held_model90` to the held-out model's",
  "own, `heldout_rows90` and `fresh_rows90` the same calibration on the held-out rows and on",
  "as many fresh rows (a random part of the test rows; mean over 20 draws), both applied to",
  "the held-out model on the other test rows. The fresh rows come from the test half, as the",
  "rows they are scored on; with the halves of a split swapped, the held-out rows cover as",
  "much more as they cover less here (bench/results/calibration-selection.md), so the gap on",
  "chicago is its splits', not the choice of the trees on the held-out rows.",
  "",
  fmt(candidates[candidates$candidate == "pooled per level (shift)", ],
      c("table", "seed", "n_cal", "refit90", "held_model90", "heldout_rows90", "fresh_rows90"), digits),
  "",
  "## Default fits",
  "",
  "`veltrask(y ~ ., train)` as it comes (calibrated on its held-out rows, each half of them",
  "scored at the round the other half chose), the same fit with its held-out rows scored at",
  "the round they chose (`rounds as chosen`, the calibration before), the same fit with",
  "`calibrate = \"cqr\"`, a fit on four fifths of the training rows calibrated with",
  "`veltrask_calibrate()` on the other fifth, and (seed 1) a fit given a 5-fold",
  "`veltrask_cv(bandwidth = FALSE)` (cross-conformal). `r90`, `r95`: mean width against",
  "the CQR fit's at the nominal level. NMES is a count: its default fits put point masses",
  "on the whole numbers, their intervals' ends are counts, and their log score is that of",
  "the masses (the candidates above treat it as continuous). Highway miles per gallon (fuel)",
  "are whole numbers too, and found to be counts: from this version its default fits put",
  "masses on them as well (`support`; before, its fits were continuous: the candidates above).",
  "`below90`, `above90`: the shares of test responses below and above the 90% interval,",
  "each at most 0.05 for an honest interval (what a discrete response's intervals keep).",
  "",
  "Summary by fit over every run: the largest distance of a coverage from its level (all",
  "tables, and those whose fits are continuous), the smallest narrow-fifth coverage, the",
  "largest CRPS ratio and log-score difference to the raw fit, the mean width ratios to CQR.",
  "",
  fmt(default_overview, names(default_overview),
      list(worst_cov = 3, worst_cov_continuous = 3, narrow_min = 3, crps_max = 4, log_max = 3,
           r90 = 3, r95 = 3)),
  "",
  fmt(defaults, c("table", "seed", "n_train", "n_cal", "fit", "support", "cov80", "cov90", "cov95",
                  "below90", "above90", "narrow90", "r90", "r95", "crps", "crps400", "crps_vs_raw",
                  "log", "log_vs_raw"), digits)
)
writeLines(lines, file.path("bench", "results", "calibration.md"))
cat(lines, sep = "\n")
