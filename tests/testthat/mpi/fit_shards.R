# Run by every rank of `mpirun -np P Rscript fit_shards.R <dir> <n>`: fits the
# rows of its shard of the test table with the defaults, twice with the same
# seed and once with the bins handed back in, and saves what it got.
args <- commandArgs(trailingOnly = TRUE)
out <- args[1]
n <- as.integer(args[2])
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))),
                 "shard_data.R"))
suppressMessages(library(veltrask))
table <- rank_shard(n)
fit_once <- function(...) {
  set.seed(42)
  veltrask_mpi(y ~ ., data = table, threads = 1, ...)
}
first <- fit_once()
again <- fit_once()
handed <- fit_once(bins = first$shards$bins)
info <- veltrask_mpi_info()
saveRDS(list(rank = info$rank, size = info$size, bytes = first$bytes, seal = first$seal,
             again = identical(again$bytes, first$bytes) && identical(again$seal, first$seal),
             handed = identical(handed$bytes, first$bytes)),
        file.path(out, sprintf("rank%d.rds", info$rank)))
if (info$rank == 0) saveRDS(first, file.path(out, "fit.rds"))
