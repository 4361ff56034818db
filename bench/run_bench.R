# Runs the benchmark and writes bench/results/ (results.md, results.csv, PNGs).
# From the repository root:
#
#   Rscript bench/run_bench.R            # full run (about an hour on 2 cores)
#   Rscript bench/run_bench.R --quick    # 10k, 100k and diamonds, fewer rounds
#
# Options: --no-install (use the veltrask already in bench/lib),
#          --fresh (drop the rows of earlier runs in the same results dir),
#          --resume (reuse the finished fits of an interrupted run),
#          --systems=a,b  --datasets=a,b  (subsets), --out=DIR (results dir),
#          --timeout=SECONDS (per fit, default 1800),
#          --before-lib=DIR (a library holding an earlier veltrask build; the
#          system "veltrask_before" fits with it, for a before/after ratio).
# Every fit runs in a child Rscript so that its time, CPU time and peak memory
# are its own. Needs the peers from bench/install_peers.R.

args <- commandArgs(trailingOnly = TRUE)
flag <- function(name) any(args == paste0("--", name))
opt <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub("^[^=]*=", "", hit[1]) else default
}
quick <- flag("quick")
out_dir <- opt("out", file.path("bench", "results", if (quick) "quick" else ""))
out_dir <- sub("/$", "", out_dir)
timeout_s <- as.numeric(opt("timeout", "1800"))

lib <- normalizePath(file.path("bench", "lib"), mustWork = FALSE)
dir.create(lib, showWarnings = FALSE, recursive = TRUE)
Sys.setenv(R_LIBS = paste(c(lib, Sys.getenv("R_LIBS")), collapse = ":"))
.libPaths(c(lib, .libPaths()))

source(file.path("bench", "R", "datasets.R"))
source(file.path("bench", "R", "report.R"))

if (!flag("no-install")) {
  message("installing veltrask from this tree into bench/lib")
  log <- tempfile()
  st <- system2("R", c("CMD", "INSTALL", "--no-multiarch", paste0("--library=", lib), "."),
                stdout = log, stderr = log)
  if (st != 0) { cat(readLines(log), sep = "\n"); stop("veltrask did not install") }
}

K <- 9L
settings_for <- function(n_train) {
  list(K = K, tau = seq_len(K) / (K + 1), seed = 1L,
       rounds = if (quick) 50L else 200L, learning_rate = 0.1, max_depth = 6L,
       min_node_size = 20L, sample_fraction = 0.5, bins = 255L,
       forest_trees = if (quick) 50L else if (n_train > 2e5) 50L else 200L,
       qrf_trees = if (quick) 20L else if (n_train > 5e4) 10L else 50L)
}

# Fits that would not finish in the time budget of the whole run (about an
# hour on 2 shared cores).
skip_reason <- function(system, n_train, threads) {
  if (system == "quantregForest" && n_train > 2e5)
    return("skipped: grows unpruned trees on every bootstrap row; 50 trees took 244 s on 43 000 rows of 9 features, so above 200 000 rows of 20 features one fit would take hours")
  # OpenMP's busy-waiting threads on a 2-core machine that other jobs share:
  # with their default threads LightGBM took 7x (diamonds) and 11x (100 000
  # rows) the time of one thread, XGBoost 12x (10 000 rows) and 7x (100 000),
  # so the large sets would eat the run's budget.
  if (system %in% c("lightgbm", "xgboost") && threads == "default" && n_train > 2e5)
    return("skipped: with their default (2) threads on the shared 2-core machine LightGBM took 7-11x and XGBoost 7-12x longer than with 1 thread on the smaller sets; not run on the large sets to keep the run within its hour")
  if (system == "xgboost" && n_train > 5e5)
    return("skipped: one thread took 80 s on 100 000 rows and 171 s on 262 000 (flights), so about 15 minutes here; too slow for the run's budget. The best peer on this set is therefore taken among the others; on the other sets XGBoost's loss was 0.2 % below LightGBM's at 100 000 rows, 0.1 % below on flights, 0.4 % above on diamonds and 2.3 % below at 10 000 rows")
  # grf's forest does not depend on its thread count (same seed, same
  # forest), so one run with its default threads gives its accuracy; its 50
  # trees on 1 000 000 rows took 603 s of CPU there, over 10 minutes of wall
  # time on one thread.
  if (system == "grf" && threads == "1" && n_train > 5e5)
    return("skipped: the default-threads fit took 603 s of CPU (525 s wall), so one thread would take over 10 minutes; the forest is the same with any thread count, so the default-threads row gives its accuracy")
  NA_character_
}

all_systems <- c("veltrask", "veltrask_4096", "veltrask_default", "lightgbm", "xgboost", "grf", "quantregForest")
thread_modes <- list(veltrask = "1", veltrask_4096 = "1", veltrask_default = "1",
                     veltrask_before = "1",
                     lightgbm = c("1", "default"),
                     xgboost = c("1", "default"), grf = c("1", "default"),
                     quantregForest = "1")
run_systems <- strsplit(opt("systems", paste(all_systems, collapse = ",")), ",")[[1]]
run_datasets <- strsplit(opt("datasets", paste(dataset_names(quick), collapse = ",")), ",")[[1]]
before_lib <- opt("before-lib", "")
if (nzchar(before_lib)) Sys.setenv(VELTRASK_BEFORE_LIB = normalizePath(before_lib))
have <- rownames(installed.packages())
for (s in run_systems) {
  ok <- if (s == "veltrask_before") nzchar(before_lib) &&
          "veltrask" %in% rownames(installed.packages(lib.loc = before_lib))
        else sub("_(4096|default)$", "", s) %in% have
  if (!ok) {
    message("not installed, left out: ", s)
    run_systems <- setdiff(run_systems, s)
  }
}

work <- file.path("bench", "work", "runs")
dir.create(work, showWarnings = FALSE, recursive = TRUE)
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)

rows <- list()
for (ds in run_datasets) {
  message("dataset ", ds)
  path <- dataset_path(ds)
  d <- readRDS(path)
  n_train <- length(d$y_train)
  label <- d$label
  rm(d)
  s <- settings_for(n_train)
  settings_path <- file.path(work, paste0(ds, "-settings.rds"))
  saveRDS(s, settings_path)
  for (sys in run_systems) for (th in thread_modes[[sys]]) {
    tag <- sprintf("%s-%s-%s", ds, sys, th)
    base <- list(dataset = ds, label = label, system = sys, threads = th, n_train = n_train)
    why <- skip_reason(sys, n_train, th)
    if (!is.na(why)) { rows[[tag]] <- c(base, note = why); next }
    out <- file.path(work, paste0(tag, ".rds"))
    tlog <- file.path(work, paste0(tag, ".log"))
    message(sprintf("  %-15s threads %-7s ...", sys, th), appendLF = FALSE)
    if (flag("resume") && file.exists(out)) {
      st <- 0
    } else {
      unlink(out)
      st <- system2("timeout", c(timeout_s, "/usr/bin/time", "-v", "Rscript",
                               file.path("bench", "R", "run_one.R"), sys, path, th,
                               settings_path, out), stdout = tlog, stderr = tlog)
    }
    lines <- readLines(tlog, warn = FALSE)
    maxrss <- as.numeric(sub(".*: ", "", grep("Maximum resident set size", lines, value = TRUE)))
    if (st != 0 || !file.exists(out)) {
      note <- if (st == 124) sprintf("stopped after the %g s time limit", timeout_s)
              else paste("failed:", paste(trimws(lines[c(0, 1) + grep("^Error", lines)[1]]),
                                          collapse = " "))
      message(" ", note)
      rows[[tag]] <- c(base, note = note)
      next
    }
    r <- readRDS(out)
    r$process_max_rss_mb <- if (length(maxrss)) maxrss / 1024 else NA_real_
    message(sprintf(" fit %.1f s, pinball %.4f", r$fit_wall, r$metrics$pinball))
    rows[[tag]] <- c(base, r[setdiff(names(r), names(base))], note = NA_character_)
  }
}

# A run over a subset updates the rows it ran and keeps the others.
old <- file.path(out_dir, "results.rds")
if (file.exists(old) && !flag("fresh")) {
  prev <- readRDS(old)$rows
  rows <- c(prev[setdiff(names(prev), names(rows))], rows)
}
saveRDS(list(rows = rows, settings = settings_for(1e4), quick = quick,
             settings_small = settings_for(1e4), settings_mid = settings_for(1e5),
             settings_large = settings_for(1e6),
             machine = machine_info()), file.path(out_dir, "results.rds"))
write_report(readRDS(file.path(out_dir, "results.rds")), out_dir)
message("wrote ", out_dir)
