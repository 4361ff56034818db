# One rank of bench/mpi.R: fits its shard of the synthetic table with the
# benchmark's settings, R1 and then R2 rounds, and saves the time of each fit
# and what veltrask_mpi_info() says about each (after a first fit that starts
# MPI), with the fits' bytes to compare.
#   mpirun -np P Rscript bench/mpi_rank.R OUT ROWS R1 R2 THREADS
args <- commandArgs(trailingOnly = TRUE)
out <- args[1]
rows <- as.integer(args[2])
rounds <- as.integer(args[3:4])
threads <- as.integer(args[5])
source(file.path("bench", "R", "datasets.R"))
suppressPackageStartupMessages(library(veltrask))
d <- readRDS(dataset_path(if (rows == 1e6) "synth_1M" else "synth_100k"))
x <- d$x_train[seq_len(rows), ]
y <- d$y_train[seq_len(rows)]
rm(d)
rank <- as.integer(Sys.getenv("OMPI_COMM_WORLD_RANK", Sys.getenv("PMI_RANK", "0")))
size <- as.integer(Sys.getenv("OMPI_COMM_WORLD_SIZE", Sys.getenv("PMI_SIZE", "1")))
ends <- round(seq_len(size) / size * rows)
mine <- seq.int(if (rank == 0) 1 else ends[rank] + 1, ends[rank + 1])
x <- x[mine, ]
y <- y[mine]
invisible(gc())
settings <- list(n_quantiles = 9, learning_rate = 0.1, max_depth = 6, min_node_size = 20,
                 sample_fraction = 0.5, max_bins = 255, early_stopping = FALSE, threads = threads)
# A first fit starts MPI and makes the ranks' channel, which the timed fits
# then find ready.
set.seed(1)
invisible(do.call(veltrask_mpi, c(list(x, y, n_rounds = 1), settings)))
fits <- lapply(rounds, function(r) {
  set.seed(1)
  t <- system.time(fit <- do.call(veltrask_mpi, c(list(x, y, n_rounds = r), settings)))
  list(wall = t[["elapsed"]], info = veltrask_mpi_info()$last_fit, bytes = fit$bytes,
       traffic = fit$shards$traffic)
})
saveRDS(list(rank = rank, size = size, rows = length(y), fits = fits,
             load = strsplit(readLines("/proc/loadavg"), " ")[[1]][1]),
        file.path(out, sprintf("rank%d.rds", rank)))
