# Turns the rows of a benchmark run into results.md, results.csv and plots.

machine_info <- function() {
  cpu <- tryCatch({
    l <- readLines("/proc/cpuinfo")
    sub(".*: ", "", grep("^model name", l, value = TRUE)[1])
  }, error = function(e) NA_character_)
  pk <- c("veltrask", "lightgbm", "xgboost", "grf", "quantregForest")
  ver <- vapply(pk, function(p) tryCatch(as.character(packageVersion(p)),
                                         error = function(e) "not installed"), "")
  list(cpu = cpu, cores = parallel::detectCores(), r = R.version.string,
       date = format(Sys.time(), "%Y-%m-%d %H:%M %Z"), versions = ver,
       load = tryCatch(readLines("/proc/loadavg"), error = function(e) NA_character_))
}

system_label <- function(system, threads) {
  lab <- c(veltrask = "veltrask", veltrask_4096 = "veltrask, max_bins = 4096",
           veltrask_default = "veltrask, default max_bins (1024)",
           veltrask_before = "veltrask before the speed-up",
           lightgbm = "LightGBM, 9 models",
           xgboost = "XGBoost multi-quantile", grf = "grf quantile_forest",
           quantregForest = "quantregForest")[system]
  paste0(lab, ifelse(threads == "1", " [1 thread]", " [default threads]"))
}

get <- function(r, name) if (is.null(r[[name]])) NA else r[[name]]

flatten_rows <- function(rows) {
  out <- lapply(rows, function(r) {
    m <- r$metrics
    base <- data.frame(
      dataset = r$dataset, label = r$label, system = r$system, threads = r$threads,
      variant = "", n_train = r$n_train, n_trees = get(r, "n_trees"),
      fit_wall = get(r, "fit_wall"), fit_cpu = get(r, "fit_cpu"),
      peak_mb = get(r, "rss_peak_fit_mb"), bare_mb = get(r, "rss_bare_mb"),
      before_mb = get(r, "rss_before_fit_mb"),
      process_mb = get(r, "process_max_rss_mb"), predict_wall = get(r, "predict_wall"),
      load = get(r, "load_before"),
      pinball = if (is.null(m)) NA else m$pinball, crps = if (is.null(m)) NA else m$crps,
      coverage80 = if (is.null(m)) NA else m$coverage80,
      width80 = if (is.null(m)) NA else m$width80,
      crossing = if (is.null(m)) NA else m$crossing,
      note = get(r, "note"), stringsAsFactors = FALSE)
    if (!is.null(r$metrics_monotone)) {
      mm <- r$metrics_monotone
      mono <- base
      mono$variant <- "monotone = TRUE"
      mono[c("pinball", "crps", "coverage80", "width80", "crossing")] <-
        list(mm$pinball, mm$crps, mm$coverage80, mm$width80, mm$crossing)
      base <- rbind(base, mono)
    }
    base
  })
  df <- do.call(rbind, out)
  rownames(df) <- NULL
  # Order: datasets as run, then veltrask first, peers after.
  sys_order <- c("veltrask", "veltrask_4096", "veltrask_default", "veltrask_before", "lightgbm", "xgboost", "grf",
                 "quantregForest")
  ds_order <- c("synth_10k", "synth_100k", "synth_1M", "diamonds", "flights")
  df <- df[order(match(df$dataset, ds_order), match(df$system, sys_order), df$threads != "1",
                 df$variant), ]
  peers <- !startsWith(df$system, "veltrask") & !is.na(df$pinball)
  best <- tapply(df$pinball[peers], df$dataset[peers], min)
  df$vs_best_peer <- df$pinball / best[df$dataset] - 1
  df
}

fmt <- function(x, digits = 3) ifelse(is.na(x), "", formatC(x, digits = digits, format = "fg",
                                                             flag = "#"))
fmt_s <- function(x) ifelse(is.na(x), "", ifelse(x < 10, sprintf("%.2f", x), sprintf("%.1f", x)))
fmt_pct <- function(x) ifelse(is.na(x), "", sprintf("%+.1f%%", 100 * x))

markdown_table <- function(df) {
  head <- paste0("| ", paste(names(df), collapse = " | "), " |")
  rule <- paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|")
  body <- apply(df, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |"))
  c(head, rule, body)
}

pick <- function(df, ds, system, threads = "1", variant = "") {
  df[df$dataset == ds & df$system == system & df$threads == threads & df$variant == variant &
       !is.na(df$fit_wall), , drop = FALSE]
}

# One row per target: what it asks, what was measured, met or not.
target_table <- function(df, run1 = NULL, p = 20L, K = 9L) {
  rows <- list()
  add <- function(target, measured, status) {
    rows[[length(rows) + 1L]] <<- data.frame(target = target, measured = measured,
                                            status = status, check.names = FALSE)
  }
  big <- "synth_1M"
  n_big <- 1e6
  v <- pick(df, big, "veltrask")
  l1 <- pick(df, big, "lightgbm")
  v0 <- if (is.null(run1)) v[0, ] else pick(run1, big, "veltrask")
  l0 <- if (is.null(run1)) l1[0, ] else pick(run1, big, "lightgbm")
  if (nrow(v) && nrow(l1)) {
    rc <- v$fit_cpu / l1$fit_cpu
    rw <- v$fit_wall / l1$fit_wall
    rc0 <- if (nrow(v0) && nrow(l0)) v0$fit_cpu / l0$fit_cpu else NA
    add("K = 9 fit on 1M rows, 1 thread, faster than LightGBM fitting the 9 levels",
        paste0(sprintf("veltrask %s s CPU (%s s wall), LightGBM %s s CPU (%s s wall): ratio %.2f CPU, %.2f wall",
                       fmt_s(v$fit_cpu), fmt_s(v$fit_wall), fmt_s(l1$fit_cpu), fmt_s(l1$fit_wall), rc, rw),
               if (is.na(rc0)) "" else
                 sprintf(". First run: %s s against %s s CPU, ratio %.2f",
                         fmt_s(v0$fit_cpu), fmt_s(l0$fit_cpu), rc0)),
        if (rc < 1 && rw < 1 && (is.na(rc0) || rc0 < 1)) "met" else "not met")
    pv <- v$fit_cpu / v$n_trees
    pl <- l1$fit_cpu / l1$n_trees
    r0 <- if (nrow(v0) && nrow(l0)) (v0$fit_cpu / v0$n_trees) / (l0$fit_cpu / l0$n_trees) else NA
    add("Time per tree no more than one LightGBM quantile tree of the same depth (1M rows, 1 thread)",
        paste0(sprintf("veltrask %.0f ms per tree (one tree serves all 9 levels), LightGBM %.0f ms per tree: ratio %.2f (CPU)",
                       1000 * pv, 1000 * pl, pv / pl),
               if (is.na(r0)) "" else
                 sprintf(". First run: %.0f against %.0f ms, ratio %.2f",
                         1000 * v0$fit_cpu / v0$n_trees, 1000 * l0$fit_cpu / l0$n_trees, r0)),
        if (pv <= pl && (is.na(r0) || r0 <= 1)) "met" else "not met")
  }
  if (nrow(v) && !is.na(v$peak_mb)) {
    np <- n_big * p
    budget <- 2 * (8 * np + 4 * np) / 2^20
    used <- v$peak_mb - v$before_mb
    add("Peak memory of the fit <= 2 x (input matrix + bins), 1M rows x 20 features",
        sprintf("%.0f MB added by the fit (process %.0f MB at its peak, %.0f MB before the fit with the data frame loaded); budget 2 x (%.0f MB doubles + %.0f MB 4-byte bin codes) = %.0f MB. Since the speed-up the bins also keep a row-major copy of 1-byte codes (19 MB), inside the figure",
                used, v$peak_mb, v$before_mb, 8 * np / 2^20, 4 * np / 2^20, budget),
        if (used <= budget) "met" else "not met")
  }
  for (sys in c("veltrask", "veltrask_default", "veltrask_4096")) {
    acc <- df[df$system == sys & df$variant == "monotone = TRUE" & !is.na(df$vs_best_peer), ]
    if (!nrow(acc)) next
    worst <- max(acc$vs_best_peer)
    add(sprintf("Mean pinball loss within 2 %% of the best peer on every dataset (%s, monotone = TRUE)",
                sub(" \\[.*", "", system_label(sys, "1"))),
        paste(sprintf("%s %s", acc$dataset, fmt_pct(acc$vs_best_peer)), collapse = "; "),
        if (worst <= 0.02) "met" else
          sprintf("not met (%d of %d datasets)", sum(acc$vs_best_peer > 0.02), nrow(acc)))
  }
  mono <- df[startsWith(df$system, "veltrask") & df$variant != "" & !is.na(df$crossing), ]
  if (nrow(mono)) {
    add("No crossing quantiles with monotone = TRUE",
        sprintf("largest share of rows with crossing quantiles over %d fits: %.4f",
                nrow(mono), max(mono$crossing)),
        if (all(mono$crossing == 0)) "met" else "not met")
  }
  if (!length(rows)) return(character())
  markdown_table(do.call(rbind, rows))
}

# The 1M single-thread fits measured twice (the machine's other jobs make any
# one measurement uncertain).
repeat_table <- function(df, run1) {
  if (is.null(run1)) return(character())
  keys <- unique(run1[run1$variant == "" & !is.na(run1$fit_wall), c("dataset", "system", "threads")])
  out <- lapply(seq_len(nrow(keys)), function(i) {
    a <- pick(run1, keys$dataset[i], keys$system[i], keys$threads[i])
    b <- pick(df, keys$dataset[i], keys$system[i], keys$threads[i])
    ws <- function(r) if (nrow(r)) sprintf("%s (%s)", fmt_s(r$fit_wall), fmt_s(r$fit_cpu)) else ""
    data.frame(system = system_label(keys$system[i], keys$threads[i]),
               `run 1: fit s (CPU s)` = ws(a), `load 1` = sprintf("%.1f", a$load),
               `run 2: fit s (CPU s)` = ws(b),
               `load 2` = if (nrow(b)) sprintf("%.1f", b$load) else "",
               `CPU run 2 / run 1` = if (nrow(b)) sprintf("%.2f", b$fit_cpu / a$fit_cpu) else "",
               `same test loss` = if (nrow(b)) (if (identical(a$pinball, b$pinball)) "yes" else "NO") else "",
               check.names = FALSE)
  })
  markdown_table(do.call(rbind, out))
}

# veltrask before and after the training speed-up: the earlier run's figures
# (bench/results/before), the old build measured again in this run, and the
# current build.
before_after_table <- function(df, before_df) {
  keys <- unique(df[startsWith(df$system, "veltrask") & df$system != "veltrask_before" &
                      df$variant == "", c("dataset", "system")])
  if (!nrow(keys)) return(character())
  out <- lapply(seq_len(nrow(keys)), function(i) {
    ds <- keys$dataset[i]
    sys <- keys$system[i]
    a <- pick(df, ds, sys)
    b <- if (is.null(before_df)) a[0, ] else pick(before_df, ds, sys)
    bb <- if (sys == "veltrask") pick(df, ds, "veltrask_before") else a[0, ]
    if (!nrow(a)) return(NULL)
    ws <- function(r) if (nrow(r)) sprintf("%s (%s)", fmt_s(r$fit_wall), fmt_s(r$fit_cpu)) else ""
    ratio <- function(r) if (nrow(r)) sprintf("%.2fx", r$fit_cpu / a$fit_cpu) else ""
    data.frame(
      dataset = ds,
      configuration = c(veltrask = "max_bins = 255", veltrask_4096 = "max_bins = 4096",
                        veltrask_default = "max_bins = 1024 (default)")[[sys]],
      `earlier run, older build` = ws(b),
      `this run, build before the speed-up` = ws(bb),
      `this run, current build` = ws(a),
      `speed-up, CPU (this run)` = ratio(bb),
      `speed-up, CPU (vs earlier run)` = ratio(b),
      `per tree now, ms CPU` = sprintf("%.0f", 1000 * a$fit_cpu / a$n_trees),
      `peak MB before / now` = sprintf("%s / %.0f",
                                       if (nrow(bb)) sprintf("%.0f", bb$peak_mb)
                                       else if (nrow(b)) sprintf("%.0f", b$peak_mb) else "",
                                       a$peak_mb),
      `same test loss as the build before` = if (!nrow(bb)) "" else
        if (identical(bb$pinball, a$pinball) &&
            identical(pick(df, ds, "veltrask_before", variant = "monotone = TRUE")$pinball,
                      pick(df, ds, sys, variant = "monotone = TRUE")$pinball))
          "yes, identical" else "NO",
      check.names = FALSE)
  })
  markdown_table(do.call(rbind, out))
}

settings_text <- function(s, s_mid, s_large) {
  sprintf(paste(
    "K = %d levels (%s). Boosting: %d rounds, learning rate %g, depth %d (LightGBM: at most %d leaves),",
    "at least %d rows per leaf (XGBoost: min_child_weight %d, the quantile loss has unit hessian),",
    "row subsample %g per tree, %d bins, early stopping off.",
    "Forests: grf %d trees (%d on training sets above 200 000 rows); quantregForest %d trees",
    "(%d on training sets above 50 000 rows, skipped above 200 000). Seed %d everywhere."),
    s$K, paste(format(s$tau), collapse = ", "), s$rounds, s$learning_rate, s$max_depth,
    2L^s$max_depth, s$min_node_size, s$min_node_size, s$sample_fraction, s$bins,
    s$forest_trees, s_large$forest_trees, s$qrf_trees, s_mid$qrf_trees, s$seed)
}

# Phase shares of the profiles before and after the speed-up (profile.sh
# writes profile-LABEL.md), side by side, with the seconds they stand for.
profile_comparison <- function(out_dir, before = "baseline", after = "after") {
  read_profile <- function(label) {
    path <- file.path(out_dir, paste0("profile-", label, ".md"))
    if (!file.exists(path)) return(NULL)
    l <- readLines(path)
    rows <- grep("^\\| [a-z]", l, value = TRUE)[-1]
    cells <- lapply(strsplit(rows, "\\|"), function(x) trimws(x[-1]))
    tab <- data.frame(phase = vapply(cells, `[`, "", 1),
                      instr = as.numeric(sub(" %", "", vapply(cells, `[`, "", 2))),
                      time = as.numeric(sub(" %", "", vapply(cells, `[`, "", 3))))
    cpu <- function(set) {
      hit <- grep(paste0("^", set, ", [0-9]+ rounds: fit"), l, value = TRUE)
      if (!length(hit)) NA else as.numeric(sub(".* wall, ([0-9.]+) s CPU.*", "\\1", hit[1]))
    }
    ir <- grep("PROGRAM TOTALS", l, value = TRUE)
    list(tab = tab, cpu_1m = cpu("synth_1M"),
         ir = if (length(ir)) as.numeric(gsub(",", "", sub("^\\s*([0-9,]+).*", "\\1", ir[1]))) else NA)
  }
  b <- read_profile(before)
  a <- read_profile(after)
  if (is.null(b) || is.null(a)) return(character())
  t <- merge(b$tab, a$tab, by = "phase", suffixes = c("_b", "_a"), sort = FALSE)
  out <- data.frame(
    phase = t$phase,
    `instructions before (100k, 20 rounds)` = sprintf("%.0f M", t$instr_b * b$ir / 100 / 1e6),
    `instructions after` = sprintf("%.0f M", t$instr_a * a$ir / 100 / 1e6),
    `CPU s before (1M, 20 rounds)` = sprintf("%.2f", t$time_b * b$cpu_1m / 100),
    `CPU s after` = sprintf("%.2f", t$time_a * a$cpu_1m / 100),
    check.names = FALSE)
  out <- rbind(out, data.frame(
    phase = "total", `instructions before (100k, 20 rounds)` = sprintf("%.0f M", b$ir / 1e6),
    `instructions after` = sprintf("%.0f M", a$ir / 1e6),
    `CPU s before (1M, 20 rounds)` = sprintf("%.2f", b$cpu_1m),
    `CPU s after` = sprintf("%.2f", a$cpu_1m), check.names = FALSE))
  c(paste("From bench/profile/profile.sh (profile-baseline.md, profile-after.md): callgrind",
          "instruction counts of the native fit on synth_100k, and perf CPU-time samples of a",
          "fit on synth_1M, both 20 rounds with the benchmark's settings (max_bins = 255). Seconds",
          "are each phase's share of the sampled fit's CPU time; the set-up row holds R's",
          "encoding of the data frame and the copy of the result, which do not grow with the",
          "rounds, so in a 200-round fit they weigh ten times less."), "",
    markdown_table(out))
}

write_report <- function(res, out_dir) {
  df <- flatten_rows(res$rows)
  write.csv(df, file.path(out_dir, "results.csv"), row.names = FALSE)
  before_path <- file.path(out_dir, "before", "results.rds")
  before_df <- if (file.exists(before_path)) flatten_rows(readRDS(before_path)$rows) else NULL
  run1_path <- file.path(out_dir, "run1-synth_1M.rds")
  run1 <- if (file.exists(run1_path)) flatten_rows(readRDS(run1_path)$rows) else NULL
  run1_note <- ""
  if (!is.null(run1)) {
    v1 <- pick(run1, "synth_1M", "veltrask")
    b1 <- pick(run1, "synth_1M", "veltrask_before")
    if (nrow(v1) && nrow(b1))
      run1_note <- sprintf(paste("The 1M pair was measured in both runs of the repeat table above:",
                                 "%s / %s s CPU = %.2fx in run 1, the ratio below in run 2."),
                           fmt_s(b1$fit_cpu), fmt_s(v1$fit_cpu), b1$fit_cpu / v1$fit_cpu)
  }
  s <- res$settings_small %||% res$settings
  mi <- res$machine
  loads <- range(df$load, na.rm = TRUE)
  lines <- c("# veltrask benchmark", "",
             sprintf("Last run %s on %s (%d cores), %s%s.", mi$date, mi$cpu, mi$cores, mi$r,
                     if (isTRUE(res$quick)) ", quick mode" else ""),
             paste0("Versions: ", paste(sprintf("%s %s", names(mi$versions), mi$versions),
                                        collapse = ", "), "."), "",
             sprintf(paste(
               "The machine has 2 cores and was shared with other jobs throughout (1-minute load",
               "average at the start of the fits: %.1f to %.1f; column \"load\"). Wall times of",
               "single-threaded fits are inflated by that sharing; their CPU times much less, so",
               "the targets compare CPU times. \"Default threads\" means 2 threads on a busy",
               "2-core machine: those runs show what a user of this machine gets, not the",
               "systems' parallel speed."), loads[1], loads[2]), "",
             "## Settings", "", settings_text(s, res$settings_mid %||% s, res$settings_large), "",
             paste("veltrask runs in three configurations. Its max_bins also caps the rows",
                   "per tree from which the leaves' quantiles are estimated (shared out over the",
                   "leaves): at 255 a depth-6 tree estimates each leaf's K quantiles from about 4",
                   "rows, at the package's default of 1024 from about 16, at 4096 from about 64.",
                   "max_bins = 255 is the setting equal to the peers' 255 bins; the other two show",
                   "what the leaf budget costs and buys."), "",
             "## Where veltrask stands against its targets", "",
             target_table(df, run1), "",
             if (!is.null(run1)) c(
               paste("The 1M single-thread fits were measured twice, in two runs an hour apart",
                     "(the table below, and the rows further down are run 2). Under the other",
                     "jobs' load the same fit's CPU time moved by up to a quarter (the two",
                     "virtual cores share caches and memory bandwidth with those jobs), so",
                     "ratios near 1 should be read with that margin. Test losses repeat exactly."), "",
               repeat_table(df, run1), ""),
             "## veltrask before and after the training speed-up", "",
             paste("Fit time in seconds, wall (CPU in brackets), single thread. \"Earlier run\":",
                   "the figures measured before the speed-up (bench/results/before), with a build",
                   "that also predates a later change to the leaf quantiles' rank, so its losses",
                   "differ slightly and its times are indicative. \"This run\": the build from",
                   "just before the speed-up (the merge base of the speed-up branch) fitted in the",
                   "same run as the current build, on the 1M set, which gives the fair ratio.",
                   "\"Same test loss\": the mean pinball loss on the test rows of the two builds",
                   "is identical in every digit (with and without monotone = TRUE), as the",
                   "speed-up must leave every result unchanged.", run1_note),
             "", before_after_table(df, before_df), "",
             "## Where the fit's time goes, before and after", "",
             profile_comparison(out_dir), "",
             "## Results", "",
             paste("Times in seconds (fit: wall, CPU = user + system of the fitting process,",
                   "all threads). Peak = resident high-water mark of the process during the fit,",
                   "MB, with the data already loaded; \"+MB\" = what the fit added to the process.",
                   "Accuracy on the test rows: mean pinball loss over the K levels, its difference",
                   "to the best peer (any thread setting), approximate CRPS (of the equal-weight",
                   "distribution on the sorted quantiles), coverage and mean width of the 80 %",
                   "interval (levels 0.1 and 0.9), share of rows whose quantiles cross. veltrask is",
                   "single-threaded by design; its monotone = TRUE rows are the same fit predicted",
                   "with sorted quantiles."), "")
  for (ds in unique(df$dataset)) {
    d <- df[df$dataset == ds, ]
    lines <- c(lines, sprintf("### %s (%s training rows)", d$label[1],
                              format(d$n_train[1], big.mark = " ")), "")
    tab <- data.frame(
      system = paste0(system_label(d$system, d$threads),
                      ifelse(d$variant == "", "", paste0(", ", d$variant))),
      trees = ifelse(is.na(d$n_trees), "", as.character(d$n_trees)),
      fit = fmt_s(d$fit_wall), `fit CPU` = fmt_s(d$fit_cpu),
      `peak MB` = ifelse(is.na(d$peak_mb), "", sprintf("%.0f", d$peak_mb)),
      `+MB` = ifelse(is.na(d$peak_mb), "", sprintf("%.0f", d$peak_mb - d$before_mb)),
      predict = fmt_s(d$predict_wall), pinball = fmt(d$pinball, 4),
      `vs best peer` = fmt_pct(d$vs_best_peer), CRPS = fmt(d$crps, 4),
      `cover 80` = ifelse(is.na(d$coverage80), "", sprintf("%.3f", d$coverage80)),
      `width 80` = fmt(d$width80, 4),
      crossing = ifelse(is.na(d$crossing), "", sprintf("%.4f", d$crossing)),
      load = ifelse(is.na(d$load), "", sprintf("%.1f", d$load)),
      note = ifelse(is.na(d$note), "", d$note), check.names = FALSE)
    if (all(tab$note == "")) tab$note <- NULL
    lines <- c(lines, markdown_table(tab), "")
  }
  lines <- c(lines, "## Plots", "",
             "Fit time against the number of training rows, wall and CPU (log-log; dotted: veltrask before the speed-up):", "",
             "![fit time against n](scaling.png)", "",
             "![accuracy](accuracy.png)", "")
  writeLines(lines, file.path(out_dir, "results.md"))
  plot_scaling(df, file.path(out_dir, "scaling.png"), before_df)
  plot_accuracy(df, file.path(out_dir, "accuracy.png"))
}

`%||%` <- function(a, b) if (is.null(a)) b else a

series_colours <- function(keys) {
  pal <- c("#000000", "#E69F00", "#56B4E9", "#009E73", "#D55E00", "#0072B2", "#CC79A7",
           "#999999", "#882255", "#44AA99")
  setNames(pal[(seq_along(keys) - 1) %% length(pal) + 1], keys)
}

plot_scaling <- function(df, path, before_df = NULL) {
  d <- df[grepl("^synth_", df$dataset) & df$variant == "" & !is.na(df$fit_wall), ]
  # The old build measured in this run; else the earlier run's figures.
  if (!any(d$system == "veltrask_before") && !is.null(before_df)) {
    b <- before_df[grepl("^synth_", before_df$dataset) & before_df$variant == "" &
                     before_df$system == "veltrask" & !is.na(before_df$fit_wall), ]
    b$system <- rep("veltrask_before", nrow(b))
    keep <- intersect(names(d), names(b))
    d <- rbind(d[, keep], b[, keep])
  }
  png(path, width = 1400, height = 700, res = 110)
  on.exit(dev.off())
  if (!nrow(d)) { plot.new(); title("no synthetic results"); return(invisible()) }
  d$key <- system_label(d$system, d$threads)
  keys <- unique(d$key)
  col <- series_colours(keys)
  lty <- ifelse(grepl("before", keys), 3, ifelse(grepl("default", keys), 2, 1))
  names(lty) <- keys
  par(mfrow = c(1, 2), oma = c(0, 0, 2, 0))
  for (what in c("fit_wall", "fit_cpu")) {
    plot(range(d$n_train) * c(0.8, 1.25), range(d[[what]]) * c(0.8, 1.25), log = "xy",
         type = "n", xaxt = "n", yaxt = "n", xlab = "training rows n",
         ylab = if (what == "fit_wall") "seconds, wall" else "seconds, CPU (all threads)",
         main = if (what == "fit_wall") "wall time" else "CPU time")
    axis(1, at = 10^(3:7), labels = c("1k", "10k", "100k", "1M", "10M"))
    at <- c(0.2, 0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000)
    axis(2, at = at, labels = format(at, drop0trailing = TRUE, scientific = FALSE), las = 1)
    abline(h = at, v = c(1e4, 1e5, 1e6), col = "grey88", lty = 3)
    for (k in keys) {
      s <- d[d$key == k, ]
      s <- s[order(s$n_train), ]
      lines(s$n_train, s[[what]], type = "b", pch = 19, col = col[k], lty = lty[k], lwd = 2)
    }
    if (what == "fit_wall")
      legend("topleft", legend = keys, col = col, lty = lty, pch = 19, lwd = 2, bty = "n",
             cex = 0.7)
  }
  mtext("Fit time against n (synthetic data, 20 features, K = 9, 200 rounds; log-log)",
        outer = TRUE, font = 2)
}

plot_accuracy <- function(df, path) {
  d <- df[!is.na(df$pinball) & (df$threads == "1") & df$system != "veltrask_before", ]
  png(path, width = 1000, height = 700, res = 110)
  on.exit(dev.off())
  if (!nrow(d)) { plot.new(); title("no results"); return(invisible()) }
  d$key <- paste0(sub(" \\[.*", "", system_label(d$system, d$threads)),
                  ifelse(d$variant == "", "", paste0(", ", d$variant)))
  keys <- unique(d$key)
  sets <- unique(d$dataset)
  m <- matrix(NA_real_, length(keys), length(sets), dimnames = list(keys, sets))
  for (i in seq_len(nrow(d))) m[d$key[i], d$dataset[i]] <- 100 * d$vs_best_peer[i]
  col <- series_colours(keys)
  top <- max(c(2, m), na.rm = TRUE)
  barplot(m, beside = TRUE, col = col, ylab = "mean pinball loss vs best peer, %",
          ylim = c(min(c(0, m), na.rm = TRUE), 1.45 * top),
          main = "Accuracy on the test rows (lower is better; 0 = best peer; dotted: +2 %)",
          legend.text = keys, args.legend = list(x = "topright", bty = "n", cex = 0.7))
  abline(h = c(0, 2), lty = c(1, 3))
}
