# Run by every rank of `mpirun -np P Rscript with_rmpi.R <dir>`: Rmpi starts
# MPI, veltrask fits on it and leaves it running, Rmpi's own collective still
# works, and Rmpi finishes MPI. Every rank writes what it saw to rank<r>.txt.
args <- commandArgs(trailingOnly = TRUE)
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))),
                 "shard_data.R"))
suppressMessages(library(Rmpi))
suppressMessages(library(veltrask))
table <- rank_shard(3000)
set.seed(42)
fit <- veltrask_mpi(y ~ ., data = table, n_rounds = 5, threads = 1)
info <- veltrask_mpi_info()
total <- Rmpi::mpi.allreduce(as.double(info$rank + 1), type = 2, op = "sum", comm = 0)
writeLines(sprintf("started here %s, trees %d, Rmpi sum %g", info$started_here, fit$n_trees, total),
           file.path(args[1], sprintf("rank%d.txt", info$rank)))
invisible(Rmpi::mpi.finalize())
