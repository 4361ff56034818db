# Fits over MPI ranks against one process with as many threads.
#   Rscript bench/mpi.R [ROWS] [RANKS] [R1,R2]
# ROWS defaults to 1e6 (the synthetic 1M-row set, 20 features; 1e5 takes the
# 100k set), RANKS to "1,2,3", R1,R2 to "20,60". Run from the repository root
# with the veltrask to measure on R_LIBS (built with MPI: veltrask_mpi_info()).
#
# For every count k: one process with k threads fits veltrask(), and k ranks of
# one thread each (mpirun -np k, rows split evenly) fit veltrask_mpi(), with
# the threads benchmark's settings (K = 9, depth 6, half the rows per tree, no
# early stopping), at R1 and at R2 rounds; the time per round is the
# difference over R2 - R1 (each one-process fit the least of three), so the
# set-up (reading, binning, encoding) cancels.
# The ranks also report where a round's time went (drawing the sample of all
# rows, waiting in and passing the collective steps, the rest: computing) and
# the bytes each sent. Writes bench/results/mpi.md: the table, the bytes per
# tree and round, and the model of a round on 16 machines x 100M rows built
# from these measurements.
args <- commandArgs(trailingOnly = TRUE)
rows <- if (length(args) >= 1) as.integer(as.numeric(args[1])) else 1000000L
ranks <- if (length(args) >= 2) as.integer(strsplit(args[2], ",")[[1]]) else 1:3
rounds <- if (length(args) >= 3) as.integer(strsplit(args[3], ",")[[1]]) else c(20L, 60L)
source(file.path("bench", "R", "datasets.R"))
suppressPackageStartupMessages(library(veltrask))
if (!veltrask_mpi_info()$built) stop("the veltrask on the library path was built without MPI")

load_avg <- function() strsplit(readLines("/proc/loadavg"), " ")[[1]][1]
settings <- list(n_quantiles = 9, learning_rate = 0.1, max_depth = 6, min_node_size = 20,
                 sample_fraction = 0.5, max_bins = 255, early_stopping = FALSE)

# One process with `threads` threads: seconds per round and the load.
one_process <- function(threads) {
  d <- readRDS(dataset_path(if (rows == 1e6) "synth_1M" else "synth_100k"))
  x <- d$x_train[seq_len(rows), ]
  y <- d$y_train[seq_len(rows)]
  # The least of three fits of each length: one pair alone moved by a third
  # between runs.
  walls <- vapply(rounds, function(r) {
    min(replicate(3, {
      set.seed(1)
      system.time(do.call(veltrask, c(list(x, y, n_rounds = r, threads = threads), settings)))[[
        "elapsed"]]
    }))
  }, 0)
  list(per_round = diff(walls) / diff(rounds), load = load_avg())
}

# k ranks of one thread each.
ranked <- function(k) {
  out <- tempfile("mpi-bench")
  dir.create(out)
  root <- if (identical(unname(Sys.info()[["effective_user"]]), "root")) "--allow-run-as-root"
  status <- system2("mpirun", c(root, "--oversubscribe", "-np", k, file.path(R.home("bin"), "Rscript"),
                                "bench/mpi_rank.R", out, rows, rounds, 1))
  if (status != 0) stop("mpirun failed with status ", status)
  parts <- lapply(sprintf("%s/rank%d.rds", out, seq_len(k) - 1L), readRDS)
  same <- all(vapply(parts, function(p) identical(p$fits[[2]]$bytes, parts[[1]]$fits[[2]]$bytes), TRUE))
  per_round <- diff(vapply(parts[[1]]$fits, `[[`, 0, "wall")) / diff(rounds)
  # Where rank 0's rounds of the longer fit went, per round, and the bytes
  # every rank sent per round (the difference of the two fits: the set-up's
  # steps cancel).
  info <- lapply(parts[[1]]$fits, `[[`, "info")
  per <- function(f) (f(info[[2]]) - f(info[[1]])) / diff(rounds)
  seconds <- per(function(i) i$seconds)
  bytes <- (parts[[1]]$fits[[2]]$traffic - parts[[1]]$fits[[1]]$traffic) / diff(rounds) / k
  list(per_round = per_round, seconds = seconds, steps = per(function(i) i$steps),
       bytes = bytes, same = same, load = parts[[1]]$load)
}

results <- list()
for (k in ranks) {
  one <- one_process(k)
  many <- ranked(k)
  cat(sprintf("%d: one process %.3f s/round (load %s), %d ranks %.3f s/round (load %s)\n", k,
              one$per_round, one$load, k, many$per_round, many$load))
  results[[k]] <- list(one = one, many = many)
}

fmt <- function(x, digits = 3) formatC(x, format = "f", digits = digits)
table <- do.call(rbind, lapply(ranks, function(k) {
  r <- results[[k]]
  s <- r$many$seconds
  data.frame(k = k, one = fmt(r$one$per_round), ranks = fmt(r$many$per_round),
             throughput = fmt(r$one$per_round / r$many$per_round, 2),
             sample = fmt(s[["samples"]]), histograms = fmt(s[["histograms"]]),
             leaves = fmt(s[["leaves"]]), other = fmt(s[["other"]]),
             steps = fmt(r$many$steps, 0),
             kb = fmt(sum(r$many$bytes) / 1024, 1), same = r$many$same,
             load = paste(r$one$load, r$many$load, sep = " / "))
}))

# The model: a round on P machines of n rows each, from the measured compute
# per row, the sample's cost per row of all shards and the bytes and steps
# per round, under the assumptions written out below.
model_round <- function(P, n, threads, efficiency, bandwidth, latency) {
  base <- results[[max(ranks)]]$many
  k <- max(ranks)
  s <- base$seconds
  compute_per_row <- (base$per_round - s[["samples"]] - s[["histograms"]] - s[["leaves"]] -
                        s[["other"]]) / (rows / k)
  sample_per_row <- s[["samples"]] / rows
  # Each step passes about twice a rank's part of its message around a ring
  # of P ranks: bytes per rank grow as 2 (P - 1) / P, the steps' start-up as P.
  bytes <- sum(base$bytes) / (2 * (k - 1) / k) * (2 * (P - 1) / P)
  compute <- compute_per_row * n / (threads * efficiency)
  sample <- sample_per_row * n * P
  messages <- bytes / bandwidth + base$steps * latency * P
  c(compute = compute, sample = sample, messages = messages,
    total = compute + sample + messages, bytes = bytes)
}
big <- model_round(P = 16, n = 1e8, threads = 16, efficiency = 0.8, bandwidth = 1e9,
                   latency = 5e-6)

lines <- c(
  "# Fits over MPI ranks",
  "",
  sprintf("Command: `Rscript bench/mpi.R %d %s %s` (%s; %s).", rows,
          paste(ranks, collapse = ","), paste(rounds, collapse = ","), format(Sys.time()),
          R.version.string),
  "",
  sprintf("Data: the synthetic set, %s training rows x 20 features; K = 9 levels, depth 6, half the rows per tree, no early stopping. Seconds per round are the difference of a %d- and a %d-round fit over the rounds between them. `one`: one process with k threads (`veltrask()`); `ranks`: k ranks of one thread each (`veltrask_mpi()`, rows split evenly, mpirun on one machine); `throughput`: one / ranks. Where rank 0's round went: drawing the round's sample of all rows (every rank shuffles them all), and the collective steps of the node histograms, the leaf quantiles and the rest (waiting for the other ranks included); `steps`: collective steps per round; `KB`: bytes a rank sends per round. `same`: every rank's fit is the same, byte for byte. The loads are the 1-minute load averages at the start of the one-process and the ranked runs.",
          format(rows, big.mark = ","), rounds[1], rounds[2]),
  "",
  "| k | one (s) | ranks (s) | throughput | sample | histograms | leaves | other | steps | KB | same | load |",
  "|---|---|---|---|---|---|---|---|---|---|---|---|",
  apply(table, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |")),
  "",
  "## A round on 16 machines x 100M rows (a model)",
  "",
  sprintf("From the %d-rank run: computing costs what it cost per row here, shared by 16 threads a machine at 80 %% efficiency (two threads gave 1.78x in bench/results/threads.md); drawing the sample costs what it cost per row of all shards here (every rank shuffles all 1.6 billion rows: a permutation of 6.4 GB per rank, whose random accesses will cost more per row than here, where the permutation of %s rows stays in cache); the bytes per round follow a ring's 2 (P - 1) / P, at 1 GB/s a link; every collective step costs 5 microseconds per rank of start-up.",
          max(ranks), format(rows, big.mark = ",")),
  "",
  "| part | seconds per round |",
  "|---|---|",
  sprintf("| computing (100M rows a machine) | %s |", fmt(big[["compute"]], 2)),
  sprintf("| drawing the sample of 1.6 billion rows | %s |", fmt(big[["sample"]], 2)),
  sprintf("| messages (%s KB a rank) | %s |", fmt(big[["bytes"]] / 1024, 0), fmt(big[["messages"]], 3)),
  sprintf("| total | %s |", fmt(big[["total"]], 2)),
  "",
  "Messages do not grow with the rows: a node's histogram is features x bins x 16 bytes (about 82 KB here), summed once for the root and once per split, and the leaf quantiles take eight steps of 16 counts per leaf and level. The sample does: drawing the rounds' samples from one stream over all rows, which makes the fit the one-process fit of those rows, is the part that does not shrink with more machines."
)
writeLines(lines, file.path("bench", "results", "mpi.md"))
cat(lines, sep = "\n")
