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

# ---- LightGBM: nine models, one per level, one thread -----------------------
as_code_matrix <- function(x) {
  m <- vapply(x, function(v) as.double(if (is.factor(v)) as.integer(v) else v),
              numeric(nrow(x)))
  if (!is.matrix(m)) m <- matrix(m, nrow = nrow(x), dimnames = list(NULL, names(x)))
  m
}

lightgbm_configs <- list(
  lgb_defaults = list(),
  lgb_lr0.05_31 = list(learning_rate = 0.05, num_leaves = 31L, stop = TRUE),
  lgb_lr0.05_63 = list(learning_rate = 0.05, num_leaves = 63L, stop = TRUE),
  lgb_lr0.1_31 = list(learning_rate = 0.1, num_leaves = 31L, stop = TRUE),
  lgb_lr0.1_63 = list(learning_rate = 0.1, num_leaves = 63L, stop = TRUE)
)

# Defaults: 100 rounds and every other parameter at LightGBM's default. The
# grid stops each level early on 10 % of the training rows (the same rows for
# every level), 50 rounds of patience, at most 2000 rounds.
fit_lightgbm <- function(cfg, x, y, seed) {
  m <- as_code_matrix(x)
  cat_cols <- which(vapply(x, is.factor, TRUE))
  stop_early <- isTRUE(cfg$stop)
  cfg$stop <- NULL
  base <- c(list(objective = "quantile", num_threads = 1L, seed = seed, verbose = -1L), cfg)
  held <- if (stop_early) sort(sample.int(nrow(m), round(0.1 * nrow(m))))
  rows <- if (stop_early) -held else seq_len(nrow(m))
  dtrain <- lightgbm::lgb.Dataset(m[rows, , drop = FALSE], label = y[rows],
                                  categorical_feature = cat_cols, params = list(verbose = -1L))
  dvalid <- if (stop_early) {
    lightgbm::lgb.Dataset.create.valid(dtrain, m[held, , drop = FALSE], label = y[held])
  }
  models <- lapply(tau, function(a) {
    if (stop_early) {
      lightgbm::lgb.train(params = c(base, alpha = a, metric = "quantile"), data = dtrain,
                          nrounds = 2000L, valids = list(valid = dvalid),
                          early_stopping_rounds = 50L, verbose = -1L)
    } else {
      lightgbm::lgb.train(params = c(base, alpha = a), data = dtrain, nrounds = 100L,
                          verbose = -1L)
    }
  })
  n_trees <- sum(vapply(models, function(b) {
    if (stop_early) b$best_iter else b$current_iter()
  }, 0))
  list(predict = function(newx) {
    nm <- as_code_matrix(newx)
    vapply(models, function(b) predict(b, nm), numeric(nrow(nm)))
  }, n_trees = n_trees)
}

# ---- data sets ----------------------------------------------------------------
# Real tables beyond the benchmark's: wages (heavy right tail, few features),
# house prices (few rows, many features), monthly house sales (missing values,
# a categorical column of 46 cities), and a classic small table (506 rows) for
# the sizes where holding rows out may not pay.
extra_datasets <- list(
  boston = function() {
    d <- MASS::Boston
    split_rows(d[, setdiff(names(d), "medv")], log(d$medv), round(0.2 * nrow(d)), 20240614L,
               "Boston (log median value)")
  },
  cps1988 = function() {
    e <- new.env()
    utils::data("CPS1988", package = "AER", envir = e)
    d <- e$CPS1988
    split_rows(d[, setdiff(names(d), "wage")], log(d$wage), round(0.2 * nrow(d)), 20240611L,
               "CPS 1988 (log wage)")
  },
  ames = function() {
    d <- as.data.frame(modeldata::ames)
    x <- d[, setdiff(names(d), "Sale_Price")]
    split_rows(x, log(d$Sale_Price), round(0.2 * nrow(d)), 20240612L, "Ames (log sale price)")
  },
  txhousing = function() {
    d <- as.data.frame(ggplot2::txhousing)
    d <- d[!is.na(d$median), ]
    x <- data.frame(city = factor(d$city), year = d$year, month = d$month, sales = d$sales,
                    volume = d$volume, listings = d$listings, inventory = d$inventory)
    split_rows(x, log(d$median), round(0.2 * nrow(d)), 20240613L, "Texas housing (log median price)")
  }
)

load_dataset <- function(name) {
  if (name %in% names(extra_datasets)) {
    path <- file.path("bench", "work", "data", paste0(name, "-v1.rds"))
    dir.create(dirname(path), showWarnings = FALSE, recursive = TRUE)
    if (!file.exists(path)) saveRDS(extra_datasets[[name]](), path, compress = FALSE)
    return(readRDS(path))
  }
  readRDS(dataset_path(name))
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
