# The Markdown report of bench/distribution_accuracy.R, from its cells (see
# distribution_scores.R), its data sets and what was run.

distribution_report <- function(cells, sets, info) {
  errors <- unique(stats::na.omit(cells$error))
  show <- function(row, digits) {
    if (nrow(row) == 0) return("")
    if (!is.na(row$error)) return(sprintf("fails [%d]", match(row$error, errors)))
    if (is.na(row$value)) return("NA")
    if (abs(row$value) >= 1e5) return(formatC(row$value, digits = 2, format = "e"))
    formatC(row$value, digits = digits, format = "f")
  }
  pick <- function(set, system, metric, level = NA) {
    cells[cells$set == set & cells$system == system & cells$metric == metric &
            (if (is.na(level)) is.na(cells$level) else !is.na(cells$level) & cells$level == level), ]
  }
  systems <- unique(cells$system)
  done <- sets$set[is.na(sets$error)]

  header <- c(
    "# Predicted distributions on held-out rows: veltrask against LightGBM",
    "",
    sprintf("Made by `%s` on %s UTC (%.1f minutes; 1-minute load average %s at the start, %s at the end: the machine is shared, so the CPU times below are rough).",
            info$command, format(info$started, tz = "UTC", "%Y-%m-%d %H:%M"), info$minutes,
            info$load[1], info$load[2]),
    sprintf("veltrask %s; LightGBM %s; %s; this script at commit %s.", info$veltrask,
            info$lightgbm, info$r, info$tree),
    if (nzchar(info$note)) c("", info$note),
    "",
    "Per data set, under fixed seeds, the rows are split into training, calibration and test rows. veltrask is fitted at its defaults (one thread), then calibrated with `veltrask_calibrate()` on the calibration rows; LightGBM is fitted at its defaults as nine quantile models (objective `quantile`, alpha = 0.1, ..., 0.9, 100 rounds, one thread). Everything below is measured on the same test rows:",
    "",
    "- **Coverage**: the share of test responses inside the central interval of each level. veltrask's intervals come from `predict(type = \"interval\", level = )`. The package takes another model's quantiles only through its scores, so LightGBM's coverage is that of the package's distribution through its nine quantiles: y lies in the central interval of level L exactly when its PIT lies in [(1 - L)/2, (1 + L)/2], and the PIT is read off `veltrask_crps()` on LightGBM's quantile matrix (d/dy CRPS = 2F(y) - 1, by a central difference, after checking that the CDF so found is the one linear between the quantiles: halfway between two of them it must give the mean of their levels).",
    "- **PIT in [0.1, 0.9]**: the share of test rows whose CDF at the response lies in [0.1, 0.9] (0.80 for a calibrated distribution); veltrask's from `predict(type = \"cdf\", y = , paired = TRUE)`.",
    "- **CRPS, log score, pinball**: `veltrask_crps()`, `veltrask_log_score()` (mean, and median over the rows) and `veltrask_pinball()` (mean over the nine levels) on each system's n x 9 matrix of quantiles at 0.1, ..., 0.9 (`quantiles =` given), so both systems are scored as the same kind of distribution with the same tails: the tail index (lower, upper) the veltrask fit predicts with, where the build keeps one in the fit and the scores take `tail_index =` (the data-set table shows it), else the scores' default tails. The calibrated fit is scored on its calibrated quantiles at those levels. Smaller is better.",
    "- A cell the installed veltrask cannot compute reads \"fails [n]\"; the messages are listed at the end.",
    "")

  data_table <- c(
    "## Data sets", "",
    "| set | what | training | calibration | test | veltrask trees | veltrask fit CPU (s) | LightGBM fit CPU (s) | LightGBM rows crossing | tail index of the scores |",
    "|---|---|---:|---:|---:|---:|---:|---:|---:|---|",
    vapply(seq_len(nrow(sets)), function(i) {
      s <- sets[i, ]
      if (!is.na(s$error)) return(sprintf("| %s | not run: %s | | | | | | | | |", s$set, s$error))
      sprintf("| %s | %s | %d | %d | %d | %d | %.1f | %.1f | %.3f | %s |", s$set, s$label,
              s$n_train, s$n_cal, s$n_test, s$veltrask_trees, s$veltrask_cpu, s$lightgbm_cpu,
              s$lightgbm_crossing, s$tails)
    }, ""),
    "",
    "LightGBM rows crossing: the share of test rows whose nine quantiles are not in order; the package's distribution pools them into order (pool adjacent violators), so LightGBM is scored on the repaired rows.",
    "")

  coverage_table <- c(
    "## Coverage on the test rows", "",
    paste("Target: the level (and 0.80 for the PIT share).", coverage_noise(sets)), "",
    paste0("| set | system | ", paste(sprintf("%g %%", 100 * interval_levels), collapse = " | "),
           " | PIT in [0.1, 0.9] |"),
    paste0("|---|---|", strrep("---:|", length(interval_levels) + 1)),
    unlist(lapply(done, function(set) vapply(systems, function(system) {
      cov <- vapply(interval_levels, function(l) show(pick(set, system, "coverage", l), 3), "")
      paste0("| ", set, " | ", system, " | ", paste(cov, collapse = " | "), " | ",
             show(pick(set, system, "pit_share"), 3), " |")
    }, ""))), "")

  score_table <- c(
    "## Scores on the test rows (smaller is better)", "",
    "| set | system | CRPS | CRPS / LightGBM's | log score | median log score | pinball |",
    "|---|---|---:|---:|---:|---:|---:|",
    unlist(lapply(done, function(set) vapply(systems, function(system) {
      crps <- pick(set, system, "crps")
      ref <- pick(set, "LightGBM", "crps")
      ratio <- if (nrow(crps) && nrow(ref) && is.na(crps$error) && is.na(ref$error)) {
        formatC(crps$value / ref$value, digits = 3, format = "f")
      } else ""
      sprintf("| %s | %s | %s | %s | %s | %s | %s |", set, system,
              show(crps, crps_digits(crps$value)), ratio, show(pick(set, system, "log_score"), 3),
              show(pick(set, system, "log_score_median"), 3),
              show(pick(set, system, "pinball"), crps_digits(crps$value)))
    }, ""))), "")

  # A failed CDF check means the CRPS column is not that of a distribution
  # through the quantiles; say so where the numbers are.
  bad_crps <- grep("^veltrask_crps\\(\\) is not the CRPS", errors)
  if (length(bad_crps)) {
    score_table <- c(score_table, sprintf(
      "On this build `veltrask_crps()` does not score a distribution through the quantiles (see [%d] below): the CRPS column is what it returns, not an exact CRPS.",
      bad_crps[1]), "")
  }

  c(header, data_table, coverage_table, score_table, goals(cells, done, pick), "",
    failures(cells, errors))
}

# How far a coverage may stray from its level by chance alone.
coverage_noise <- function(sets) {
  n <- range(sets$n_test, na.rm = TRUE)
  se <- function(l, n) sqrt(l * (1 - l) / n)
  sprintf("By chance alone a coverage strays from its level by a standard error of sqrt(L (1 - L) / n): at 95 %% %.3f on %d test rows, %.3f on %d; at 50 %% %.3f and %.3f.",
          se(0.95, n[2]), n[2], se(0.95, n[1]), n[1], se(0.5, n[2]), se(0.5, n[1]))
}

crps_digits <- function(v) {
  if (length(v) == 0 || is.na(v) || v == 0) return(4)
  max(0, 3 - floor(log10(abs(v))))
}

goals <- function(cells, done, pick) {
  crps_line <- vapply(done, function(set) {
    v <- pick(set, "veltrask", "crps")
    l <- pick(set, "LightGBM", "crps")
    if (!nrow(v) || !nrow(l) || !is.na(v$error) || !is.na(l$error)) return(sprintf("%s: n/a", set))
    sprintf("%s %s (%+.1f %%)", set, if (v$value <= l$value) "yes" else "**no**",
            100 * (v$value / l$value - 1))
  }, "")
  cover_line <- vapply(done, function(set) {
    c <- cells[cells$set == set & cells$system == "veltrask calibrated" & cells$metric == "coverage", ]
    failed <- !is.na(c$error)
    missing <- if (any(failed)) {
      sprintf("; fails at %s %%", paste(format(100 * c$level[failed]), collapse = ", "))
    } else ""
    c <- c[!failed, ]
    if (!nrow(c)) return(sprintf("%s n/a%s", set, missing))
    worst <- which.max(abs(c$value - c$level))
    gap <- c$value[worst] - c$level[worst]
    sprintf("%s %s (largest gap %+.3f, at %g %%%s)", set,
            if (abs(gap) <= 0.02 && !any(failed)) "yes" else "**no**", gap, 100 * c$level[worst],
            missing)
  }, "")
  c("## Against the goals", "",
    paste0("- veltrask's CRPS no worse than LightGBM's: ", paste(crps_line, collapse = "; "), "."),
    paste0("- Calibrated coverage within 0.02 of every level: ", paste(cover_line, collapse = "; "),
           "."))
}

failures <- function(cells, errors) {
  out <- character(0)
  if (length(errors)) {
    out <- c("## Cells that fail", "")
    for (i in seq_along(errors)) {
      hit <- cells[!is.na(cells$error) & cells$error == errors[i], ]
      what <- unique(paste0(hit$system, " ", ifelse(is.na(hit$level), hit$metric,
                                                    sprintf("%s %g %%", hit$metric, 100 * hit$level))))
      out <- c(out, sprintf("%d. %s  \n   (%s; on %s)", i, gsub("\n", " ", errors[i]),
                            paste(what, collapse = ", "), paste(unique(hit$set), collapse = ", ")))
    }
    out <- c(out, "")
  }
  warned <- unique(stats::na.omit(cells$warning))
  if (length(warned)) {
    out <- c(out, "## Warnings", "")
    for (w in warned) {
      hit <- cells[!is.na(cells$warning) & cells$warning == w, ]
      out <- c(out, sprintf("- %s (%s; on %s)", gsub("\n", " ", w),
                            paste(unique(hit$system), collapse = ", "),
                            paste(unique(hit$set), collapse = ", ")))
    }
  }
  out
}
