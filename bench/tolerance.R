# The evidence behind the default `tolerance` of early stopping: what each
# candidate tolerance would have kept, saved and cost on the benchmark's data
# sets, all from ONE fit per data set and seed.
#
#   Rscript bench/tolerance.R run [--datasets=a,b] [--seeds=1,2,3]
#   Rscript bench/tolerance.R report      # bench/results/defaults-tolerance.{md,csv}
#
# Why one fit is enough: the stopping rule does not change the trees grown
# before it stops, and a fit with tolerance 0 (patience alone) runs at least
# as long as any positive tolerance. Its held-out loss per round up to the
# best round is stored in the fit; every later round it ran has a higher loss
# and the rule only compares lowest losses, so for every candidate tolerance
# the round it would stop at and the trees it would keep follow from the
# stored curve. The kept trees are then scored on the test rows with a model
# of the first trees of that same fit.
#
# Every (data set, seed) runs in a child Rscript of its own with one thread,
# from the library in VELTRASK_BENCH_LIB (else bench/lib). Finished runs are
# kept in bench/work/tolerance/ and skipped when run again.

bench_lib <- normalizePath(file.path("bench", "lib"), mustWork = FALSE)
extra_lib <- Sys.getenv("VELTRASK_BENCH_LIB")
.libPaths(c(if (nzchar(extra_lib)) extra_lib, bench_lib, .libPaths()))
source(file.path("bench", "R", "datasets.R"))
source(file.path("bench", "R", "metrics.R"))
work_dir <- file.path("bench", "work", "tolerance")
out_dir <- file.path("bench", "results")

candidates <- c(0, 1e-5, 2e-5, 5e-5, 1e-4, 2e-4, 5e-4, 1e-3, 2e-3, 5e-3, 1e-2)
all_sets <- c("boston", "ames", "txhousing", "synth_10k", "cps1988", "synth_100k", "diamonds",
              "flights")

# ---- the stopping rule replayed on a stored curve ----------------------------
# `totals`: held-out loss summed over levels for rounds 1 .. n_kept (the fit
# stores no later round); `rounds_run`: the rounds the tolerance-0 fit ran.
# Returns the rounds the rule with `tolerance` would run and the trees it
# would keep, by the rule of the package: stop once `patience` rounds passed
# without a lower loss, or once the lowest loss is less than `tolerance` of
# itself below the lowest of `patience` rounds before.
replay_stop <- function(totals, rounds_run, patience, tolerance) {
  n_kept <- length(totals)
  lowest_until <- function(j) min(totals[seq_len(min(j, n_kept - 1) + 1)])
  for (j in seq(0, rounds_run - 1)) {
    if (j >= n_kept - 1 + patience) break
    if (tolerance > 0 && patience >= 1 && j >= patience) {
      before <- lowest_until(j - patience)
      now <- lowest_until(j)
      if (before - now < tolerance * abs(before)) {
        seen <- totals[seq_len(min(j, n_kept - 1) + 1)]
        return(c(rounds = j + 1, kept = which.min(seen)))
      }
    }
  }
  c(rounds = rounds_run, kept = n_kept)
}

# ---- one child: one data set, one seed ---------------------------------------
run_child <- function(dataset, seed, out) {
  suppressPackageStartupMessages(loadNamespace("veltrask"))
  d <- load_dataset(dataset)
  tau <- (1:9) / 10
  set.seed(seed)
  t0 <- proc.time()
  fit <- veltrask::veltrask(d$x_train, d$y_train, threads = 1)
  cpu <- sum((proc.time() - t0)[c("user.self", "sys.self")])
  stopping <- fit$stopping
  refit <- isTRUE(stopping$refit) && !is.null(stopping$holdout_loss)
  curve <- if (refit) stopping$holdout_loss else fit$loss
  patience <- fit$settings$patience
  totals <- colSums(curve)
  cap <- stopping$cap %||% fit$settings$n_rounds
  rounds_run <- min(length(totals) + patience, cap)
  ptr <- veltrask:::model_pointer(fit)
  test_loss <- function(n_trees) {
    head <- fit
    head$handle <- new.env(parent = emptyenv())
    head$handle$ptr <- .Call(veltrask:::C_model_head, ptr, as.integer(n_trees))
    q <- unname(as.matrix(predict(head, d$x_test, monotone = TRUE)))
    quantile_metrics(d$y_test, q, tau)$pinball
  }
  rows <- lapply(candidates, function(tol) {
    stop_at <- replay_stop(totals, rounds_run, patience, tol)
    # With a refit the model holds the refit's trees: its first `kept` trees
    # stand in for the refit a stop at `kept` would have grown.
    data.frame(dataset = dataset, seed = seed, n_train = nrow(d$x_train),
               refit = refit, tolerance = tol, rounds = stop_at[["rounds"]],
               kept = stop_at[["kept"]], rounds_0 = rounds_run, kept_0 = length(totals),
               fit_cpu_0 = cpu, test_pinball = test_loss(stop_at[["kept"]]))
  })
  out_rows <- do.call(rbind, rows)
  # The native rule on one candidate, to check the replay: the rounds it ran
  # and the trees it kept on the held-out rows.
  check_tol <- 1e-3
  set.seed(seed)
  t1 <- proc.time()
  native <- veltrask::veltrask(d$x_train, d$y_train, threads = 1, tolerance = check_tol)
  native_cpu <- sum((proc.time() - t1)[c("user.self", "sys.self")])
  native_kept <- if (refit) ncol(native$stopping$holdout_loss) else native$n_trees
  out_rows$native_check <- ifelse(out_rows$tolerance == check_tol,
                                  sprintf("%d/%d", native$stopping$stop[1], native_kept), "")
  out_rows$native_cpu <- ifelse(out_rows$tolerance == check_tol, native_cpu, NA)
  # The held-out curve, so that other rules can be replayed later.
  attr(out_rows, "totals") <- totals
  saveRDS(out_rows, out)
}

# ---- parent: run the children, then the report -------------------------------
arg_value <- function(args, name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit) == 0) default else strsplit(sub("^--[^=]+=", "", hit[1]), ",")[[1]]
}

run_all <- function(args) {
  dir.create(work_dir, showWarnings = FALSE, recursive = TRUE)
  sets <- arg_value(args, "datasets", all_sets)
  seeds <- as.integer(arg_value(args, "seeds", "1"))
  for (dataset in sets) for (seed in seeds) {
    out <- file.path(work_dir, sprintf("%s-%d.rds", dataset, seed))
    if (file.exists(out)) next
    message(format(Sys.time(), "%H:%M:%S"), " ", dataset, " seed ", seed)
    status <- system2(file.path(R.home("bin"), "Rscript"),
                      c("bench/tolerance.R", "child", dataset, seed, out))
    if (status != 0) message("  failed (status ", status, ")")
  }
}

# What was run and what it says, kept by hand beside the generated tables.
notes <- function() {
  path <- file.path(out_dir, "defaults-tolerance-notes.md")
  if (file.exists(path)) readLines(path) else character(0)
}

fmt_pct <- function(x, digits = 2) sprintf(paste0("%+.", digits, "f %%"), 100 * x)

report <- function() {
  files <- list.files(work_dir, pattern = "\\.rds$", full.names = TRUE)
  runs <- do.call(rbind, lapply(files, readRDS))
  runs <- runs[order(runs$n_train, runs$dataset, runs$seed, runs$tolerance), ]
  # Fit cost is taken as proportional to the trees grown: the rounds on the
  # training part, plus, with a refit, the kept trees again on all rows (a
  # tree on all rows costs 1 / 0.9 of one on the 90 % part).
  grown <- function(rounds, kept, refit) rounds + ifelse(refit, kept / 0.9, 0)
  runs$cpu_saved <- 1 - grown(runs$rounds, runs$kept, runs$refit) /
    grown(runs$rounds_0, runs$kept_0, runs$refit)
  base <- runs[runs$tolerance == 0, c("dataset", "seed", "test_pinball")]
  names(base)[3] <- "pinball_0"
  runs <- merge(runs, base, by = c("dataset", "seed"))
  runs$loss_change <- runs$test_pinball / runs$pinball_0 - 1
  runs <- runs[order(runs$n_train, runs$dataset, runs$seed, runs$tolerance), ]
  utils::write.csv(runs, file.path(out_dir, "defaults-tolerance.csv"), row.names = FALSE)

  agg <- aggregate(cbind(rounds, kept, cpu_saved, loss_change, test_pinball, fit_cpu_0) ~
                     dataset + n_train + tolerance, data = runs, FUN = mean)
  agg <- agg[order(agg$n_train, agg$dataset, agg$tolerance), ]
  seeds_of <- tapply(runs$seed, runs$dataset, function(s) paste(sort(unique(s)), collapse = ","))
  lines <- c(
    "# Early stopping by relative gain: choosing `tolerance`", "",
    sprintf("Generated by `Rscript bench/tolerance.R report` on %s from the runs in bench/work/tolerance (every row in bench/results/defaults-tolerance.csv).",
            format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC")), "",
    notes(), "",
    "## Per data set (means over the seeds named)", "")
  for (ds in unique(agg$dataset)) {
    a <- agg[agg$dataset == ds, ]
    lines <- c(lines, sprintf("### %s (%s training rows, seeds %s; tolerance-0 fit %.1f s CPU)",
                              ds, format(a$n_train[1], big.mark = " "), seeds_of[[ds]],
                              a$fit_cpu_0[1]), "",
               "| tolerance | rounds run | trees kept | fit CPU saved | test pinball | change vs 0 |",
               "|---:|---:|---:|---:|---:|---:|")
    for (i in seq_len(nrow(a))) {
      lines <- c(lines, sprintf("| %g | %.0f | %.0f | %.1f %% | %.5g | %s |", a$tolerance[i],
                                a$rounds[i], a$kept[i], 100 * a$cpu_saved[i], a$test_pinball[i],
                                fmt_pct(a$loss_change[i])))
    }
    lines <- c(lines, "")
  }
  lines <- c(lines, "## Across data sets", "",
             "| tolerance | worst loss change | mean loss change | CPU saved (mean) | CPU saved on sets of 20 000 rows or more (mean) |",
             "|---:|---:|---:|---:|---:|")
  for (tol in candidates) {
    a <- agg[agg$tolerance == tol, ]
    big <- a$n_train >= 20000
    lines <- c(lines, sprintf("| %g | %s | %s | %.1f %% | %.1f %% |", tol,
                              fmt_pct(max(a$loss_change)), fmt_pct(mean(a$loss_change)),
                              100 * mean(a$cpu_saved), 100 * mean(a$cpu_saved[big])))
  }
  checks <- runs[nzchar(runs$native_check), ]
  lines <- c(lines, "", "## Replay against the package's own rule (tolerance 0.001)", "",
             "The same fit run again with `tolerance = 0.001`: the rounds it ran and the trees it kept on the held-out rows, and its measured fit CPU against the tolerance-0 fit (one run each, a loaded machine) beside the share the table above estimates from the trees grown.", "",
             "| data set | seed | replayed rounds/kept | native rounds/kept | CPU at 0.001 / at 0 (measured) | estimated |",
             "|---|---:|---:|---:|---:|---:|",
             sprintf("| %s | %d | %d/%d | %s | %.2f | %.2f |", checks$dataset, checks$seed,
                     checks$rounds, checks$kept, checks$native_check,
                     checks$native_cpu / checks$fit_cpu_0, 1 - checks$cpu_saved))
  writeLines(lines, file.path(out_dir, "defaults-tolerance.md"))
  invisible(runs)
}

`%||%` <- function(a, b) if (is.null(a)) b else a

args <- commandArgs(trailingOnly = TRUE)
if (length(args) == 0) stop("usage: Rscript bench/tolerance.R run|report")
switch(args[1],
       run = run_all(args[-1]),
       report = report(),
       child = run_child(args[2], as.integer(args[3]), args[4]),
       stop("unknown command ", args[1]))
