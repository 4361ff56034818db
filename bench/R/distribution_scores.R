# The measurements of bench/distribution_accuracy.R for one data set. Every
# figure is a "cell" (data set, system, metric, level, value, error, warning);
# a figure the installed veltrask cannot give keeps the error instead of
# stopping the run.

fitted_levels <- (1:9) / 10
interval_levels <- c(0.5, 0.8, 0.9, 0.95, 0.98)

# The value of `expr`, or the message of its error; warnings are kept too.
attempt <- function(expr) {
  warnings <- character(0)
  value <- withCallingHandlers(
    tryCatch(expr, error = function(e) structure(conditionMessage(e), class = "failed")),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  failed <- inherits(value, "failed")
  list(value = if (!failed) value,
       error = if (failed) as.character(unclass(value)) else NA_character_,
       warning = if (length(warnings)) paste(unique(warnings), collapse = " | ") else NA_character_)
}

cell <- function(system, metric, level, result) {
  value <- if (is.na(result$error)) as.double(result$value) else NA_real_
  data.frame(system = system, metric = metric, level = level, value = value,
             error = result$error, warning = result$warning, stringsAsFactors = FALSE)
}

# A result derived from another one (its error and warnings carried along).
derive <- function(result, f) {
  if (!is.na(result$error)) return(result)
  out <- attempt(f(result$value))
  if (is.na(out$warning)) out$warning <- result$warning
  out
}

load_average <- function() {
  tryCatch(strsplit(readLines("/proc/loadavg"), " ")[[1]][1], error = function(e) NA_character_)
}

cpu_since <- function(t0) sum((proc.time() - t0)[c("user.self", "sys.self")])

# A vector of CDF values, refused if any is missing.
complete_pit <- function(pit) {
  derive(pit, function(u) {
    if (anyNA(u)) stop(sprintf("%d of %d CDF values at the responses are NA", sum(is.na(u)), length(u)))
    u
  })
}

# Coverage of the central intervals and the PIT share from a PIT vector.
pit_cells <- function(system, pit) {
  pit <- complete_pit(pit)
  rbind(
    do.call(rbind, lapply(interval_levels, function(l) {
      inside <- function(u) mean(u >= (1 - l) / 2 & u <= (1 + l) / 2)
      cell(system, "coverage", l, derive(pit, inside))
    })),
    cell(system, "pit_share", NA, derive(pit, function(u) mean(u >= 0.1 & u <= 0.9))))
}

# CRPS, log score and pinball loss of a quantile matrix (a result).
score_cells <- function(system, q, y, tails) {
  # A few rows far out in a thin tail can carry the mean; the median shows it.
  log_score <- derive(q, function(m) {
    score_call(veltrask::veltrask_log_score, m, y, tails, average = FALSE)
  })
  rbind(
    cell(system, "crps", NA, derive(q, function(m) {
      score_call(veltrask::veltrask_crps, m, y, tails)
    })),
    cell(system, "log_score", NA, derive(log_score, mean)),
    cell(system, "log_score_median", NA, derive(log_score, stats::median)),
    cell(system, "pinball", NA, derive(q, function(m) {
      veltrask::veltrask_pinball(m, y, quantiles = fitted_levels)[["mean"]]
    })))
}

# The tails the fit predicts with, for the scores of both systems, where the
# installed build keeps them in the fit and its scores take them; otherwise
# the scores' own default tails (an empty list).
fit_tails <- function(fit) {
  takes <- function(f) "tail_index" %in% names(formals(f))
  if (!is.null(fit$tail_index) && takes(veltrask::veltrask_crps) &&
      takes(veltrask::veltrask_log_score)) {
    list(tail_index = fit$tail_index)
  } else {
    list()
  }
}

# A scoring function on a quantile matrix at the fitted levels.
score_call <- function(f, m, y, tails, ...) {
  do.call(f, c(list(m, y, quantiles = fitted_levels), tails, list(...)))
}

# A veltrask fit through predict(): its intervals, its CDF at y, and its
# quantiles at the fitted levels for the scores.
fit_cells <- function(system, fit, x, y, tails) {
  coverage <- do.call(rbind, lapply(interval_levels, function(l) {
    cell(system, "coverage", l, attempt({
      band <- predict(fit, x, type = "interval", level = l)
      veltrask::veltrask_coverage(band, y)[["coverage"]]
    }))
  }))
  pit <- complete_pit(attempt(unname(predict(fit, x, type = "cdf", y = y, paired = TRUE))))
  rbind(coverage,
        cell(system, "pit_share", NA, derive(pit, function(u) mean(u >= 0.1 & u <= 0.9))),
        score_cells(system, attempt(unname(as.matrix(predict(fit, x, type = "quantile")))), y,
                    tails))
}

# Every cell of a system, failed with the error of `result`.
failed_cells <- function(system, result) {
  data.frame(system = system,
             metric = c(rep("coverage", length(interval_levels)), "pit_share", "crps",
                        "log_score", "log_score_median", "pinball"),
             level = c(interval_levels, rep(NA, 5)), value = NA_real_,
             error = result$error, warning = result$warning, stringsAsFactors = FALSE)
}

# The PIT of the package's distribution through the quantiles of `q`, read
# off its CRPS: d/dy CRPS(F, y) = 2 F(y) - 1. Between two quantiles F is
# linear in y and the CRPS quadratic, so a central difference is exact there
# but for rounding; its step, 1e-6 of the row's spread, blurs F only for y
# that close to a quantile. Checked first halfway between neighbouring
# quantiles of rows whose quantiles increase, with a step inside the segment:
# F must give the mean of the two levels to 1e-6 (a CRPS of a discrete
# distribution on the quantiles misses by hundredths).
crps_pit <- function(q, y, tails) {
  cdf <- function(rows, at, h) {
    m <- q[rows, , drop = FALSE]
    up <- score_call(veltrask::veltrask_crps, m, at + h, tails, average = FALSE)
    down <- score_call(veltrask::veltrask_crps, m, at - h, tails, average = FALSE)
    pmin(pmax(0.5 + (up - down) / (4 * h), 0), 1)
  }
  k <- ncol(q)
  spread <- do.call(pmax, as.data.frame(q)) - do.call(pmin, as.data.frame(q))
  gaps <- q[, -1, drop = FALSE] - q[, -k, drop = FALSE]
  rows <- head(which(apply(gaps, 1, min) > 1e-3 * spread), 200)
  if (length(rows) == 0) stop("no row of increasing quantiles to check the CDF read off the CRPS on")
  off <- max(vapply(seq_len(k - 1), function(j) {
    mid <- (q[rows, j] + q[rows, j + 1]) / 2
    h <- pmin(1e-6 * spread[rows], gaps[rows, j] / 4)
    max(abs(cdf(rows, mid, h) - (fitted_levels[j] + fitted_levels[j + 1]) / 2))
  }, 0))
  if (!(off < 1e-6)) {
    stop(sprintf(paste("veltrask_crps() is not the CRPS of a distribution linear between the quantiles:",
                       "the CDF read off it halfway between them misses the mean level by up to %.3g"),
                 off))
  }
  cdf(seq_len(nrow(q)), y, pmax(1e-6 * spread, 1e-9 * abs(y), 1e-12))
}

measure_set <- function(name, d) {
  y <- d$y_test
  set.seed(1)
  t0 <- proc.time()
  fit <- veltrask::veltrask(d$x_train, d$y_train, threads = 1)
  veltrask_cpu <- cpu_since(t0)
  calibrated <- attempt(veltrask::veltrask_calibrate(fit, d$x_cal, d$y_cal))
  tails <- fit_tails(fit)

  set.seed(1)
  t0 <- proc.time()
  lgb <- fit_lightgbm(list(), d$x_train, d$y_train, seed = 1L, tau = fitted_levels)
  lightgbm_cpu <- cpu_since(t0)
  q_lgb <- list(value = lgb$predict(d$x_test), error = NA_character_, warning = NA_character_)
  pit_lgb <- derive(q_lgb, function(m) crps_pit(m, y, tails))
  crossing <- mean(apply(q_lgb$value, 1, is.unsorted))
  if (is.na(pit_lgb$error)) {
    # Where the quantiles do not cross, the 80 % interval of nine deciles is
    # [q_0.1, q_0.9] whatever the tails: a check of the PIT read off the CRPS.
    ok <- !apply(q_lgb$value, 1, is.unsorted)
    direct <- mean((y >= q_lgb$value[, 1] & y <= q_lgb$value[, 9])[ok])
    via_pit <- mean((pit_lgb$value >= 0.1 & pit_lgb$value <= 0.9)[ok])
    cat(sprintf("  LightGBM 80 %% coverage on rows that do not cross: %.4f from its quantiles, %.4f from the PIT\n",
                direct, via_pit))
  }

  cal_cells <- if (is.na(calibrated$error)) {
    fit_cells("veltrask calibrated", calibrated$value, d$x_test, y, tails)
  } else {
    failed_cells("veltrask calibrated", calibrated)
  }
  if (!is.na(calibrated$warning)) {
    cal_cells$warning <- ifelse(is.na(cal_cells$warning), calibrated$warning,
                                paste(calibrated$warning, cal_cells$warning, sep = " | "))
  }
  cells <- rbind(fit_cells("veltrask", fit, d$x_test, y, tails), cal_cells,
                 pit_cells("LightGBM", pit_lgb), score_cells("LightGBM", q_lgb, y, tails))
  cells <- cbind(set = name, cells, stringsAsFactors = FALSE)
  set <- data.frame(set = name, label = d$label, n_train = length(d$y_train),
                    tails = tails_text(tails),
                    n_cal = length(d$y_cal), n_test = length(y), veltrask_trees = fit$n_trees,
                    veltrask_cpu = veltrask_cpu, lightgbm_cpu = lightgbm_cpu,
                    lightgbm_crossing = crossing, error = NA_character_)
  list(cells = cells, set = set)
}

tails_text <- function(tails) {
  if (length(tails)) paste(format(tails$tail_index, digits = 3), collapse = ", ") else "default"
}

format_console <- function(cells) {
  vapply(split(cells, factor(cells$system, unique(cells$system))), function(s) {
    v <- ifelse(is.na(s$error), formatC(s$value, digits = 4, format = "g"), "fails")
    tag <- ifelse(is.na(s$level), s$metric, paste0(s$metric, s$level * 100))
    paste0("  ", s$system[1], ": ", paste(tag, v, sep = " ", collapse = ", "))
  }, "")
}
