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
#          --timeout=SECONDS (per fit, default 1800).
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
       forest_trees = if (quick) 50L else if (n_train > 3e5) 100L else 200L,
       qrf_trees = if (quick) 20L else 50L)
}

# Fits that would not finish in the time budget of the whole run.
skip_reason <- function(system, n_train) {
  if (system == "quantregForest" && n_train > 2e5)
    return("skipped: grows unpruned trees on every bootstrap row (about 10 s per tree at 100 000 rows, worse than linear); too slow for the run's budget")
  NA_character_
}

all_systems <- c("veltrask", "veltrask_4096", "lightgbm", "xgboost", "grf", "quantregForest")
thread_modes <- list(veltrask = "1", veltrask_4096 = "1", lightgbm = c("1", "default"),
                     xgboost = c("1", "default"), grf = c("1", "default"),
                     quantregForest = "1")
run_systems <- strsplit(opt("systems", paste(all_systems, collapse = ",")), ",")[[1]]
run_datasets <- strsplit(opt("datasets", paste(dataset_names(quick), collapse = ",")), ",")[[1]]
have <- rownames(installed.packages())
for (s in run_systems) if (!sub("_4096$", "", s) %in% have) {
  message("not installed, left out: ", s)
  run_systems <- setdiff(run_systems, s)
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
    why <- skip_reason(sys, n_train)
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
saveRDS(list(rows = rows, settings = settings_for(1e5), quick = quick,
             settings_large = settings_for(1e6),
             machine = machine_info()), file.path(out_dir, "results.rds"))
write_report(readRDS(file.path(out_dir, "results.rds")), out_dir)
message("wrote ", out_dir)
