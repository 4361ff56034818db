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

target_lines <- function(df, settings) {
  out <- character()
  big <- df[grepl("^synth_", df$dataset) & df$variant == "", ]
  if (!nrow(big)) return(out)
  n_big <- max(big$n_train)
  big <- big[big$n_train == n_big, ]
  v <- big[big$system == "veltrask", ]
  l1 <- big[big$system == "lightgbm" & big$threads == "1", ]
  out <- c(out, sprintf("Largest synthetic set here: %s training rows, %d features, K = %d.",
                        format(n_big, big.mark = " "), settings$p, settings$K), "")
  if (nrow(v) && nrow(l1) && !is.na(v$fit_wall) && !is.na(l1$fit_wall)) {
    r <- v$fit_wall / l1$fit_wall
    out <- c(out, sprintf(
      "- Fit time, single thread, equal rounds: veltrask %s s, LightGBM fitting the 9 levels %s s; ratio %.2f (target < 1: %s).",
      fmt_s(v$fit_wall), fmt_s(l1$fit_wall), r, if (r < 1) "met" else "not met"))
    pv <- v$fit_wall / v$n_trees
    pl <- l1$fit_wall / l1$n_trees
    out <- c(out, sprintf(
      "- Per tree: veltrask %.1f ms, one LightGBM quantile tree of the same depth %.1f ms; ratio %.2f (target <= 1: %s).",
      1000 * pv, 1000 * pl, pv / pl, if (pv <= pl) "met" else "not met"))
  }
  if (nrow(v) && !is.na(v$peak_mb)) {
    np <- n_big * settings$p
    budget <- 2 * (8 * np + 4 * np) / 2^20
    used <- v$peak_mb - v$before_mb
    out <- c(out, sprintf(
      "- Peak memory of the fit: %.0f MB above the process before the fit (data frame loaded; the fit makes the input matrix, the bins and its buffers); 2 x (input matrix %.0f MB + bins %.0f MB) = %.0f MB (%s). Whole process during the fit: %.0f MB.",
      used, 8 * np / 2^20, 4 * np / 2^20, budget, if (used <= budget) "met" else "not met",
      v$peak_mb))
  }
  for (sys in c("veltrask", "veltrask_4096")) {
    acc <- df[df$system == sys & df$variant == "monotone = TRUE" & !is.na(df$vs_best_peer), ]
    if (!nrow(acc)) next
    worst <- max(acc$vs_best_peer)
    out <- c(out, sprintf(
      "- Mean pinball loss of %s (monotone = TRUE) against the best peer: %s (target: within +2%% on every dataset: %s).",
      system_label(sys, "1"), paste(sprintf("%s %s", acc$dataset, fmt_pct(acc$vs_best_peer)),
                                    collapse = ", "),
      if (worst <= 0.02) "met" else "not met"))
  }
  mono <- df[startsWith(df$system, "veltrask") & df$variant != "", ]
  if (nrow(mono)) {
    out <- c(out, sprintf("- Rows with crossing quantiles with monotone = TRUE: %s (target 0: %s).",
                          paste(sprintf("%s %s %.4f", mono$system, mono$dataset, mono$crossing), collapse = ", "),
                          if (all(mono$crossing == 0, na.rm = TRUE)) "met" else "not met"))
  }
  out
}

write_report <- function(res, out_dir) {
  df <- flatten_rows(res$rows)
  write.csv(df, file.path(out_dir, "results.csv"), row.names = FALSE)
  s <- res$settings
  s$p <- 20L
  mi <- res$machine
  lines <- c("# veltrask benchmark", "",
             sprintf("Run %s on %s (%d cores), %s%s.", mi$date, mi$cpu, mi$cores, mi$r,
                     if (isTRUE(res$quick)) ", quick mode" else ""),
             sprintf("Load average at the end: %s.", mi$load),
             paste0("Versions: ", paste(sprintf("%s %s", names(mi$versions), mi$versions),
                                        collapse = ", "), "."), "",
             "## Settings", "",
             sprintf("K = %d levels (%s). Boosting: %d rounds, learning rate %g, depth %d (LightGBM: at most %d leaves), at least %d rows per leaf (XGBoost: min_child_weight %d, the quantile loss has unit hessian), row subsample %g per tree, %d bins. Forests: grf %d trees (%d on training sets above 300 000 rows), quantregForest %d trees. Seed %d.",
                     s$K, paste(format(s$tau), collapse = ", "), s$rounds, s$learning_rate,
                     s$max_depth, 2L^s$max_depth, s$min_node_size, s$min_node_size,
                     s$sample_fraction, s$bins, s$forest_trees,
                     res$settings_large$forest_trees, s$qrf_trees, s$seed), "",
             "## Targets", "", target_lines(df, s), "",
             "## Results", "",
             "Times in seconds (wall; CPU = user + system of the fitting process). Peak = resident high-water mark of the process during the fit, MB. Accuracy on the test rows: mean pinball loss over the K levels, its difference to the best peer, approximate CRPS (of the equal-weight distribution on the sorted quantiles), coverage and mean width of the 80 % interval (levels 0.1 and 0.9), share of rows whose quantiles cross.", "")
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
      predict = fmt_s(d$predict_wall), pinball = fmt(d$pinball, 4),
      `vs best peer` = fmt_pct(d$vs_best_peer), CRPS = fmt(d$crps, 4),
      `cover 80` = ifelse(is.na(d$coverage80), "", sprintf("%.3f", d$coverage80)),
      `width 80` = fmt(d$width80, 4),
      crossing = ifelse(is.na(d$crossing), "", sprintf("%.4f", d$crossing)),
      note = ifelse(is.na(d$note), "", d$note), check.names = FALSE)
    if (all(tab$note == "")) tab$note <- NULL
    lines <- c(lines, markdown_table(tab), "")
  }
  lines <- c(lines, "## Plots", "", "![fit time against n](scaling.png)", "",
             "![accuracy](accuracy.png)", "")
  writeLines(lines, file.path(out_dir, "results.md"))
  plot_scaling(df, file.path(out_dir, "scaling.png"))
  plot_accuracy(df, file.path(out_dir, "accuracy.png"))
}

series_colours <- function(keys) {
  pal <- c("#000000", "#E69F00", "#56B4E9", "#009E73", "#D55E00", "#0072B2", "#CC79A7",
           "#999999")
  setNames(pal[(seq_along(keys) - 1) %% length(pal) + 1], keys)
}

plot_scaling <- function(df, path) {
  d <- df[grepl("^synth_", df$dataset) & df$variant == "" & !is.na(df$fit_wall), ]
  png(path, width = 900, height = 650, res = 110)
  on.exit(dev.off())
  if (!nrow(d)) { plot.new(); title("no synthetic results"); return(invisible()) }
  d$key <- system_label(d$system, d$threads)
  keys <- unique(d$key)
  col <- series_colours(keys)
  plot(range(d$n_train) * c(0.8, 1.25), range(d$fit_wall), log = "xy", type = "n",
       xaxt = "n", xlab = "training rows n", ylab = "fit time, seconds (wall)",
       main = "Fit time against n (synthetic data, 20 features, K = 9)")
  axis(1, at = 10^(3:7), labels = c("1k", "10k", "100k", "1M", "10M"))
  grid(equilogs = FALSE)
  for (k in keys) {
    s <- d[d$key == k, ]
    s <- s[order(s$n_train), ]
    lines(s$n_train, s$fit_wall, type = "b", pch = 19, col = col[k],
          lty = if (grepl("default", k)) 2 else 1, lwd = 2)
  }
  legend("topleft", legend = keys, col = col, lty = ifelse(grepl("default", keys), 2, 1),
         pch = 19, lwd = 2, bty = "n", cex = 0.8)
}

plot_accuracy <- function(df, path) {
  d <- df[!is.na(df$pinball) & (df$threads == "1"), ]
  png(path, width = 900, height = 650, res = 110)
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
          main = "Accuracy on the test rows (lower is better; 0 = best peer)",
          legend.text = keys, args.legend = list(x = "topright", bty = "n", cex = 0.75))
  abline(h = c(0, 2), lty = c(1, 3))
}
