# The default fit on all cores against LightGBM's defaults on all cores, as a
# user with a large table gets them: the synthetic 1M-row set (20 features,
# among them factors of 4, 12, 40 and 100 levels), veltrask(x, y) with nothing
# but the threads set, LightGBM's nine quantile models at its defaults (100
# rounds each, bench/R/lightgbm_fit.R) with as many threads; wall time of each
# fit (LightGBM's Dataset included, as veltrask's binning is) and the test
# rows' mean pinball loss at the nine deciles, for several seeds.
#
#   Rscript bench/defaults_cores.R [--rows=N] [--seeds=1,2,3] [--threads=N] [--out=FILE]
#
# --rows takes the first N training rows (default all 1 000 000; the test rows
# stay the set's own), --threads defaults to the threads veltrask uses by
# default (every processor the process may run on). Runs alternate
# between the systems, each seed's pair in a row, so that a change of load
# hits both. veltrask comes from VELTRASK_BENCH_LIB, else R_LIBS or
# bench/lib; LightGBM from bench/lib. Writes bench/results/defaults-cores.md
# (or --out). Needs a quiet machine: wall time on shared cores means little.
all_args <- commandArgs(trailingOnly = TRUE)
flag <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), all_args, value = TRUE)
  if (length(hit)) sub(paste0("^--", name, "="), "", hit[1]) else default
}
extra_lib <- Sys.getenv("VELTRASK_BENCH_LIB")
.libPaths(c(if (nzchar(extra_lib)) extra_lib, .libPaths(), file.path("bench", "lib")))
source(file.path("bench", "R", "datasets.R"))
source(file.path("bench", "R", "metrics.R"))
source(file.path("bench", "R", "lightgbm_fit.R"))
suppressPackageStartupMessages({
  library(veltrask)
  library(lightgbm)
})
threads <- as.integer(flag("threads", veltrask_threads()))
seeds <- as.integer(strsplit(flag("seeds", "1,2,3"), ",")[[1]])
out_file <- flag("out", file.path("bench", "results", "defaults-cores.md"))
tau <- (1:9) / 10

d <- readRDS(dataset_path("synth_1M"))
rows <- min(as.numeric(flag("rows", nrow(d$x_train))), nrow(d$x_train))
x <- d$x_train[seq_len(rows), ]
y <- d$y_train[seq_len(rows)]
x_test <- d$x_test
y_test <- d$y_test
rm(d)
invisible(gc())

load_avg <- function() strsplit(readLines("/proc/loadavg"), " ")[[1]][1]
run_one <- function(system, seed) {
  invisible(gc())
  load <- load_avg()
  set.seed(seed)
  t0 <- proc.time()
  if (system == "veltrask") {
    fit <- veltrask(x, y, threads = threads)
    t <- proc.time() - t0
    q <- predict(fit, x_test)
    trees <- fit$n_trees
  } else {
    fit <- fit_lightgbm(lightgbm_configs$lgb_defaults, x, y, seed, tau, threads = threads)
    t <- proc.time() - t0
    q <- fit$predict(x_test)
    trees <- fit$n_trees
  }
  data.frame(system = system, seed = seed, wall = t[["elapsed"]],
             cpu = sum(t[c("user.self", "sys.self")]), trees = trees,
             pinball = quantile_metrics(y_test, q, tau)$pinball, load = load)
}

runs <- do.call(rbind, lapply(seeds, function(seed) {
  rbind(run_one("veltrask", seed), run_one("lightgbm", seed))
}))
print(runs)

by_system <- function(col, system) mean(runs[[col]][runs$system == system])
wall_ratio <- by_system("wall", "veltrask") / by_system("wall", "lightgbm")
loss_change <- by_system("pinball", "veltrask") / by_system("pinball", "lightgbm") - 1
lines <- c(
  "# The default fit on all cores against LightGBM's defaults",
  "",
  sprintf("`Rscript bench/defaults_cores.R --rows=%d --seeds=%s --threads=%d` on %s (%s, %d processors), %s UTC.",
          as.integer(rows), paste(seeds, collapse = ","), threads, Sys.info()[["nodename"]],
          R.version.string, parallel::detectCores(), format(Sys.time(), "%Y-%m-%d %H:%M", tz = "UTC")),
  sprintf("Synthetic 1M set, %d training rows, %d test rows; veltrask %s at its defaults, LightGBM %s (nine quantile models, 100 rounds each, its defaults); %d threads each. Load: the 1-minute load average when the fit started.",
          as.integer(rows), length(y_test), as.character(utils::packageVersion("veltrask")),
          as.character(utils::packageVersion("lightgbm")), threads),
  "",
  "| system | seed | wall (s) | CPU (s) | trees | test pinball loss | load |",
  "|---|---|---|---|---|---|---|",
  sprintf("| %s | %d | %.2f | %.2f | %d | %.5f | %s |", runs$system, runs$seed, runs$wall, runs$cpu,
          as.integer(runs$trees), runs$pinball, runs$load),
  "",
  sprintf("Mean over seeds: wall time %.2fx LightGBM's (target at most 0.4x: %s); test loss %+.2f %% against LightGBM's (target no worse: %s).",
          wall_ratio, if (wall_ratio <= 0.4) "met" else "not met", 100 * loss_change,
          if (loss_change <= 0) "met" else "not met")
)
writeLines(lines, out_file)
cat(lines, sep = "\n")
