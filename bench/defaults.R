# The evidence behind veltrask's defaults: a grid of settings against test
# pinball loss, CPU time and 80 % interval coverage on the benchmark's data sets
# and three more real tables, with LightGBM's defaults and a small tuned
# LightGBM grid beside them.
#
#   Rscript bench/defaults.R run  [--systems=veltrask,lightgbm] [--datasets=a,b]
#                                 [--seeds=1,2,3] [--configs=name,name]
#   Rscript bench/defaults.R report          # bench/results/defaults.{md,csv}
#
# Every (system, dataset, seed) runs in a child Rscript of its own, one thread,
# fitting its configurations one after another; CPU time is the user + system
# time of that child around each fit. Finished runs are kept in
# bench/work/defaults/ and skipped when run again, so the grid can be built up
# in parts. veltrask is taken from bench/lib (install it there first:
# R CMD INSTALL --library=bench/lib .).

# VELTRASK_BENCH_LIB names another library to take veltrask from (one build
# can then be measured while another is still running).
bench_lib <- normalizePath(file.path("bench", "lib"), mustWork = FALSE)
extra_lib <- Sys.getenv("VELTRASK_BENCH_LIB")
.libPaths(c(if (nzchar(extra_lib)) extra_lib, bench_lib, .libPaths()))
source(file.path("bench", "R", "datasets.R"))
source(file.path("bench", "R", "metrics.R"))
source(file.path("bench", "R", "lightgbm_fit.R"))
work_dir <- file.path("bench", "work", "defaults")
out_dir <- file.path("bench", "results")
tau <- (1:9) / 10

# ---- veltrask configurations -------------------------------------------------
# One setting at a time around a centre; the centre stops early on 10 % of the
# training rows held out, with a cap of 5000 rounds that no set reached.
centre <- list(n_rounds = 5000, learning_rate = 0.1, max_depth = 6, min_node_size = 20,
               sample_fraction = 0.8, max_bins = 255, leaf_budget = Inf, patience = 30,
               early_stopping = 0.1)
vary <- function(...) modifyList(centre, list(...))
veltrask_configs <- list(
  old_defaults = list(n_rounds = 200, learning_rate = 0.05, max_depth = 4, min_node_size = 20,
                      sample_fraction = 0.8, max_bins = 1024, leaf_budget = 1024, patience = 10,
                      early_stopping = FALSE),
  centre = centre,
  bins_64 = vary(max_bins = 64),
  bins_1024 = vary(max_bins = 1024),
  budget_1024 = vary(leaf_budget = 1024),
  budget_4096 = vary(leaf_budget = 4096),
  depth_4 = vary(max_depth = 4),
  depth_8 = vary(max_depth = 8),
  lr_0.05 = vary(learning_rate = 0.05),
  lr_0.2 = vary(learning_rate = 0.2),
  node_5 = vary(min_node_size = 5),
  node_50 = vary(min_node_size = 50),
  sample_0.5 = vary(sample_fraction = 0.5),
  sample_1 = vary(sample_fraction = 1),
  patience_10 = vary(patience = 10),
  fixed_300 = vary(n_rounds = 300, early_stopping = FALSE),
  refit = vary(refit = TRUE),
  package_defaults = list(),
  new_defaults = list(),
  # Second round, around depth 4 (the first round's best depth on most sets).
  depth_3 = vary(max_depth = 3),
  depth_5 = vary(max_depth = 5),
  d4_lr_0.05 = vary(max_depth = 4, learning_rate = 0.05),
  d4_node_50 = vary(max_depth = 4, min_node_size = 50),
  d4_budget_1024 = vary(max_depth = 4, leaf_budget = 1024),
  d4_bins_1024 = vary(max_depth = 4, max_bins = 1024),
  d4_sample_0.5 = vary(max_depth = 4, sample_fraction = 0.5),
  d4_refit = vary(max_depth = 4, refit = TRUE),
  depth_2 = vary(max_depth = 2),
  # Small data, where the package grows fixed rounds: fixed counts against a
  # hold-out done here through `valid`.
  d4_fixed_100 = vary(max_depth = 4, n_rounds = 100, early_stopping = FALSE),
  d4_fixed_200 = vary(max_depth = 4, n_rounds = 200, early_stopping = FALSE),
  d4_valid_holdout = vary(max_depth = 4, early_stopping = FALSE, valid_holdout = 0.1),
  d4_valid_holdout_refit = vary(max_depth = 4, early_stopping = FALSE, valid_holdout = 0.1,
                                refit = TRUE)
)

fit_veltrask <- function(cfg, x, y) {
  refit <- isTRUE(cfg$refit)
  share <- cfg$valid_holdout
  cfg$refit <- NULL
  cfg$valid_holdout <- NULL
  fit <- if (is.null(share)) {
    do.call(veltrask::veltrask, c(list(x, y), cfg))
  } else {
    held <- sort(sample.int(nrow(x), round(share * nrow(x))))
    do.call(veltrask::veltrask, c(list(x[-held, , drop = FALSE], y[-held],
                                       valid = list(x = x[held, , drop = FALSE], y = y[held])), cfg))
  }
  if (refit) {
    # The same settings on every row, with the number of trees just chosen.
    cfg$n_rounds <- fit$n_trees
    cfg$early_stopping <- FALSE
    fit <- do.call(veltrask::veltrask, c(list(x, y), cfg))
  }
  list(predict = function(newx) unname(as.matrix(predict(fit, newx, monotone = TRUE))),
       n_trees = fit$n_trees)
}

# ---- one child: every configuration of a system on a data set with a seed ----
run_child <- function(system, dataset, seed, configs, out) {
  d <- load_dataset(dataset)
  all <- if (system == "veltrask") veltrask_configs else lightgbm_configs
  if (length(configs) > 0) all <- all[intersect(names(all), configs)]
  suppressPackageStartupMessages(loadNamespace(if (system == "veltrask") "veltrask" else "lightgbm"))
  rows <- list()
  for (name in names(all)) {
    set.seed(seed)
    t0 <- proc.time()
    fit <- if (system == "veltrask") fit_veltrask(all[[name]], d$x_train, d$y_train)
           else fit_lightgbm(all[[name]], d$x_train, d$y_train, seed)
    t1 <- proc.time()
    q <- fit$predict(d$x_test)
    met <- quantile_metrics(d$y_test, q, tau)
    rows[[name]] <- data.frame(system = system, dataset = dataset, n_train = length(d$y_train),
                               seed = seed, config = name,
                               fit_cpu = sum((t1 - t0)[c("user.self", "sys.self")]),
                               n_trees = fit$n_trees, pinball = met$pinball,
                               coverage80 = met$coverage80, width80 = met$width80,
                               crossing = met$crossing)
    cat(sprintf("%s %s seed %d %-16s cpu %7.1f s  trees %5d  pinball %.5f  cover %.3f\n",
                system, dataset, seed, name, rows[[name]]$fit_cpu, fit$n_trees, met$pinball,
                met$coverage80))
    saveRDS(do.call(rbind, rows), out)
  }
}

arg_value <- function(args, name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit) == 0) return(default)
  strsplit(sub(paste0("^--", name, "="), "", hit[1]), ",")[[1]]
}

run_all <- function(args) {
  systems <- arg_value(args, "systems", c("veltrask", "lightgbm"))
  datasets <- arg_value(args, "datasets", c("synth_10k", "synth_100k", "diamonds", "flights",
                                           names(extra_datasets)))
  seeds <- as.integer(arg_value(args, "seeds", c("1", "2", "3")))
  configs <- arg_value(args, "configs", character(0))
  dir.create(work_dir, showWarnings = FALSE, recursive = TRUE)
  for (dataset in datasets) for (system in systems) for (seed in seeds) {
    tag <- if (length(configs) > 0) paste0("-", paste(configs, collapse = "+")) else ""
    out <- file.path(work_dir, sprintf("%s-%s-%d%s.rds", system, dataset, seed, tag))
    if (file.exists(out)) next
    part <- paste0(out, ".part")
    status <- system2("Rscript", c("bench/defaults.R", "child", system, dataset, seed, part,
                                   paste(configs, collapse = ",")))
    if (status == 0 && file.exists(part)) file.rename(part, out)
  }
}

args <- commandArgs(trailingOnly = TRUE)
mode <- if (length(args) > 0) args[1] else "run"
if (mode == "child") {
  configs <- if (length(args) >= 6 && nzchar(args[6])) strsplit(args[6], ",")[[1]] else character(0)
  run_child(args[2], args[3], as.integer(args[4]), configs, args[5])
} else if (mode == "run") {
  run_all(args[-1])
} else if (mode == "report") {
  source(file.path("bench", "R", "defaults_report.R"))
  defaults_report(work_dir, out_dir)
}
