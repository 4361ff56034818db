# Feature contributions: veltrask's nine levels against LightGBM's one.
#
#   Rscript bench/contributions.R [--rows=10000] [--trees=300] [--reps=3]
#                                 [--instructions] [--count-rows=500]
#                                 [--out=bench/results/contributions.md]
#
# Fits both systems once on the same 50 000 training rows of 20 numeric
# features (depth 6, learning rate 0.1, half the rows per tree, at least 20
# rows per leaf, one thread): veltrask with nine levels, LightGBM's quantile
# objective at the median. Then, on one thread each, times the contributions
# of `rows` new rows through all `trees` trees: predict(type = "contribution")
# for veltrask's nine levels (monotone = FALSE, the raw levels; with the
# ordering column the same walk plus one prediction), and LightGBM's
# predict(type = "contrib") for its one level, alternating, `reps` times each;
# the medians' ratio is the result. The tree sizes are reported, since the
# walk's cost grows with the leaves and the depth.
#
# --instructions also counts the instructions of the native calls under
# callgrind (valgrind), in child processes on `count-rows` rows:
# veltrask's C_pgb_contributions and LightGBM's LGBM_BoosterPredictForMat
# (the R code around them is not counted). Unlike times, the counts do not
# depend on the machine's load.
#
# Uses the veltrask on R_LIBS (or .libPaths()) and LightGBM from bench/lib.
# Run from the repository root.

args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(hit) == 0) return(default)
  value <- sub(sprintf("^--%s=", name), "", hit[1])
  if (is.numeric(default)) as.numeric(value) else value
}
n_rows <- option("rows", 10000)
n_trees <- option("trees", 300)
reps <- option("reps", 3)
count_rows <- option("count-rows", 500)
out <- option("out", file.path("bench", "results", "contributions.md"))
count <- "--instructions" %in% args

.libPaths(c(.libPaths(), normalizePath(file.path("bench", "lib"), mustWork = FALSE)))
suppressPackageStartupMessages({
  library(veltrask)
  library(lightgbm)
})

make_data <- function(n, seed) {
  set.seed(seed)
  x <- matrix(runif(n * 20), n, 20, dimnames = list(NULL, sprintf("x%02d", 1:20)))
  mu <- 10 * sin(pi * x[, 1] * x[, 2]) + 20 * (x[, 3] - 0.5)^2 + 10 * x[, 4] + 5 * x[, 5]
  sigma <- 0.5 + 3 * x[, 6] + 2 * (x[, 7] > 0.7)
  list(x = x, y = mu + sigma * rnorm(n))
}
train <- make_data(50000, 1)
new <- make_data(n_rows, 2)$x

load_avg <- function() strsplit(readLines("/proc/loadavg"), " ")[[1]][1]
cat("fitting veltrask (9 levels) and LightGBM (median), one thread each\n")
set.seed(3)
fit <- veltrask(train$x, train$y, n_quantiles = 9, n_rounds = n_trees, max_depth = 6,
                learning_rate = 0.1, sample_fraction = 0.5, min_node_size = 20,
                early_stopping = FALSE, threads = 1)
booster <- lgb.train(
  params = list(objective = "quantile", alpha = 0.5, max_depth = 6, num_leaves = 64,
                learning_rate = 0.1, bagging_fraction = 0.5, bagging_freq = 1,
                min_data_in_leaf = 20, num_threads = 1, verbose = -1, seed = 3),
  data = lgb.Dataset(train$x, label = train$y), nrounds = n_trees, verbose = -1)

trees <- veltrask_trees(fit)
ours_leaves <- mean(tapply(trees$leaf, trees$tree, sum))
ours_depth <- max(vapply(split(trees, trees$tree), function(t) {
  depth <- integer(nrow(t))
  for (i in seq_len(nrow(t))) if (!t$leaf[i]) depth[c(t$left[i], t$right[i])] <- depth[i] + 1L
  max(depth)
}, 0L))
peer_tree <- lgb.model.dt.tree(booster)
peer_leaves <- mean(tapply(is.na(peer_tree$split_index), peer_tree$tree_index, sum))
peer_depth <- max(peer_tree$depth, na.rm = TRUE)

ours <- function() predict(fit, new, type = "contribution", monotone = FALSE, threads = 1)
peer <- function() predict(booster, new, type = "contrib", params = list(num_threads = 1))
# Both explain what they predict: the bias plus the contributions is the
# prediction (veltrask: each raw level; LightGBM: its median).
check_ours <- max(abs(apply(ours()[1:200, , ], c(1, 3), sum) -
                        predict(fit, new[1:200, ], monotone = FALSE)))
check_peer <- max(abs(rowSums(peer()[1:200, ]) - predict(booster, new[1:200, ])))

timings <- data.frame()
for (r in seq_len(reps)) {
  for (system in c("veltrask", "lightgbm")) {
    load <- load_avg()
    t0 <- proc.time()
    if (system == "veltrask") ours() else peer()
    t <- proc.time() - t0
    timings <- rbind(timings, data.frame(system = system, rep = r, wall = t[["elapsed"]],
                                         cpu = t[["user.self"]] + t[["sys.self"]], load = load))
    cat(sprintf("%-9s rep %d: %6.2f s wall, %6.2f s CPU, load %s\n", system, r,
                t[["elapsed"]], t[["user.self"]] + t[["sys.self"]], load))
  }
}
med <- tapply(timings$cpu, timings$system, stats::median)
ratio <- med[["veltrask"]] / med[["lightgbm"]]

# Instruction counts of the native calls, each in a child R process under
# callgrind with collection on inside that call only.
instructions <- NULL
if (count) {
  work <- tempfile("contrib-count")
  dir.create(work)
  saveRDS(list(fit = fit, x = new[seq_len(count_rows), ]), file.path(work, "ours.rds"))
  lgb.save(booster, file.path(work, "peer.txt"))
  saveRDS(new[seq_len(count_rows), ], file.path(work, "peer-x.rds"))
  scripts <- c(
    ours = sprintf('suppressPackageStartupMessages(library(veltrask)); s <- readRDS("%s"); invisible(predict(s$fit, s$x, type = "contribution", monotone = FALSE, threads = 1))',
                   file.path(work, "ours.rds")),
    peer = sprintf('.libPaths(c(.libPaths(), "%s")); suppressPackageStartupMessages(library(lightgbm)); b <- lgb.load("%s"); x <- readRDS("%s"); invisible(predict(b, x, type = "contrib", params = list(num_threads = 1)))',
                   normalizePath(file.path("bench", "lib")), file.path(work, "peer.txt"),
                   file.path(work, "peer-x.rds")))
  toggles <- c(ours = "C_pgb_contributions", peer = "LGBM_BoosterPredictForMat")
  instructions <- vapply(names(scripts), function(s) {
    script <- file.path(work, paste0(s, ".R"))
    writeLines(scripts[[s]], script)
    profile <- file.path(work, paste0(s, ".callgrind"))
    status <- system2(file.path(R.home("bin"), "R"),
                      c("-d", shQuote(sprintf("valgrind --tool=callgrind --collect-atstart=no --toggle-collect=%s --callgrind-out-file=%s",
                                              toggles[[s]], profile)),
                        "--vanilla", "-f", script),
                      stdout = FALSE, stderr = FALSE,
                      env = sprintf("R_LIBS=%s", paste(.libPaths(), collapse = ":")))
    if (status != 0) stop("callgrind run failed: ", s)
    events <- grep("^summary:|^totals:", readLines(profile), value = TRUE)
    as.numeric(sub("^[a-z]+: *([0-9]+).*$", "\\1", events[1]))
  }, 0)
  unlink(work, recursive = TRUE)
}

lines <- c(
  "# Feature contributions against LightGBM's predcontrib",
  "",
  sprintf("Command: `Rscript bench/contributions.R --rows=%d --trees=%d --reps=%d%s`",
          n_rows, n_trees, reps, if (count) sprintf(" --instructions --count-rows=%d", count_rows) else ""),
  sprintf("(%s; R %s, veltrask %s, lightgbm %s; %d processors, load average %s at the start).",
          format(Sys.time(), "%Y-%m-%d %H:%M"), getRversion(), packageVersion("veltrask"),
          packageVersion("lightgbm"), parallel::detectCores(), timings$load[1]),
  "",
  sprintf("Trained on 50 000 rows x 20 numeric features, %d trees of depth 6, one thread; contributions of %s new rows, one thread.",
          n_trees, format(n_rows, big.mark = " ")),
  "veltrask explains its nine levels in one walk per tree; LightGBM one level (its median).",
  "",
  "| | veltrask (9 levels) | LightGBM (1 level) |",
  "|---|---|---|",
  sprintf("| leaves per tree (mean) | %.1f | %.1f |", ours_leaves, peer_leaves),
  sprintf("| deepest tree | %d | %d |", ours_depth, peer_depth),
  sprintf("| CPU time, median of %d (s) | %.2f | %.2f |", reps, med[["veltrask"]], med[["lightgbm"]]),
  sprintf("| largest gap of bias + contributions to the prediction | %.1e | %.1e |", check_ours, check_peer),
  if (!is.null(instructions)) {
    sprintf("| instructions of the native call, %d rows (callgrind) | %s | %s |", count_rows,
            format(instructions[["ours"]], big.mark = " "), format(instructions[["peer"]], big.mark = " "))
  },
  "",
  sprintf("Ratio of CPU times (veltrask / LightGBM): **%.2f** (target: at most 2).", ratio),
  if (!is.null(instructions)) {
    sprintf("Ratio of instructions: **%.2f**; per leaf visited (leaves per tree differ): %.2f.",
            instructions[["ours"]] / instructions[["peer"]],
            (instructions[["ours"]] / ours_leaves) / (instructions[["peer"]] / peer_leaves))
  },
  "",
  "Times on a shared machine are only as good as its load was steady; the load",
  "average is recorded with every run:",
  "",
  "| system | rep | wall (s) | CPU (s) | load |",
  "|---|---|---|---|---|",
  sprintf("| %s | %d | %.2f | %.2f | %s |", timings$system, timings$rep, timings$wall, timings$cpu,
          timings$load))
dir.create(dirname(out), showWarnings = FALSE, recursive = TRUE)
writeLines(lines, out)
cat(sprintf("ratio %.2f; written to %s\n", ratio, out))
