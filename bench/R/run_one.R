# Fits one system on one dataset in a process of its own and writes what it
# measured to an .rds file:
#
#   Rscript bench/R/run_one.R SYSTEM DATASET_RDS THREADS SETTINGS_RDS OUT_RDS
#
# THREADS is 1 or "default". Peak memory of the fit is read from the kernel:
# the process's resident high-water mark is reset right before the fit and
# read right after it.

args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) == 5)
system_name <- args[1]
threads <- if (args[3] == "default") NA_integer_ else as.integer(args[3])
settings <- readRDS(args[4])
out_path <- args[5]

here <- file.path("bench", "R")
source(file.path(here, "metrics.R"))
source(file.path(here, "systems.R"))
sys <- systems[[system_name]]

status_kb <- function(field) {
  s <- readLines("/proc/self/status")
  as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1", grep(paste0("^", field, ":"), s, value = TRUE)))
}
reset_peak <- function() {
  tryCatch({ cat("5", file = "/proc/self/clear_refs"); TRUE }, error = function(e) FALSE,
           warning = function(w) FALSE)
}

# Load the system's package before measuring, so its code is not counted.
pkg <- switch(system_name, veltrask = , veltrask_4096 = , veltrask_default = , veltrask_before = "veltrask", lightgbm = "lightgbm", xgboost = "xgboost",
              grf = "grf", quantregForest = "quantregForest")
# The build from before the training speed-up lives in a library of its own.
if (system_name == "veltrask_before") {
  .libPaths(c(Sys.getenv("VELTRASK_BEFORE_LIB"), .libPaths()))
}
suppressPackageStartupMessages(loadNamespace(pkg))
package_path <- find.package(pkg)
rss_bare <- status_kb("VmRSS")

d <- readRDS(args[2])
train <- sys$prepare(d$x_train)
test <- sys$prepare(d$x_test)
y_train <- d$y_train
y_test <- d$y_test
n_train <- length(y_train)
n_features <- ncol(d$x_train)
rm(d)
invisible(gc(full = TRUE))

# Others share the machine: the load when the fit starts says how far its
# wall time can be trusted.
load_before <- as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1])
rss_before <- status_kb("VmRSS")
peak_reset <- reset_peak()
t0 <- proc.time()
m <- sys$fit(train, y_train, settings, threads)
t1 <- proc.time()
rss_peak <- status_kb("VmHWM")
rss_after <- status_kb("VmRSS")

t2 <- proc.time()
q <- sys$predict(m, test, settings$tau)
t3 <- proc.time()

res <- list(system = system_name, threads = args[3], n_train = n_train,
            n_test = length(y_test), n_features = n_features, n_trees = m$n_trees,
            package_path = package_path,
            package_version = as.character(packageVersion(pkg, lib.loc = dirname(package_path))),
            fit_wall = (t1 - t0)[["elapsed"]],
            fit_cpu = sum((t1 - t0)[c("user.self", "sys.self")]),
            predict_wall = (t3 - t2)[["elapsed"]], load_before = load_before,
            load_after = as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1]),
            rss_bare_mb = rss_bare / 1024, rss_before_fit_mb = rss_before / 1024,
            rss_peak_fit_mb = if (peak_reset) rss_peak / 1024 else NA_real_,
            rss_after_fit_mb = rss_after / 1024,
            metrics = quantile_metrics(y_test, q, settings$tau))
if (startsWith(system_name, "veltrask")) {
  res$metrics_monotone <- quantile_metrics(y_test, sys$predict(m, test, settings$tau, TRUE),
                                           settings$tau)
}
saveRDS(res, out_path)
