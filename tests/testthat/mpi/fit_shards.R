# Run by every rank of `mpirun -np P Rscript fit_shards.R <dir> <n>`: fits the
# rows of its shard of the test table with the defaults, twice with the same
# seed and once with the bins handed back in, and saves what it got.
args <- commandArgs(trailingOnly = TRUE)
out <- args[1]
n <- as.integer(args[2])
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))),
                 "shard_data.R"))
suppressMessages(library(veltrask))
table <- shard_table(n)
fit_once <- function(...) {
  set.seed(42)
  veltrask_mpi(y ~ ., data = table[mine, ], threads = 1, ...)
}
info <- NULL
mine <- NULL
# The rank is known once MPI runs: the first fit starts it.
rank <- as.integer(Sys.getenv("OMPI_COMM_WORLD_RANK", Sys.getenv("PMI_RANK", "0")))
size <- as.integer(Sys.getenv("OMPI_COMM_WORLD_SIZE", Sys.getenv("PMI_SIZE", "1")))
mine <- shard_rows(n, rank, shard_shares(size))
first <- fit_once()
again <- fit_once()
handed <- fit_once(bins = first$shards$bins)
info <- veltrask_mpi_info()
saveRDS(list(rank = info$rank, size = info$size, bytes = first$bytes, seal = first$seal,
             again = identical(again$bytes, first$bytes) && identical(again$seal, first$seal),
             handed = identical(handed$bytes, first$bytes)),
        file.path(out, sprintf("rank%d.rds", info$rank)))
if (info$rank == 0) saveRDS(first, file.path(out, "fit.rds"))
