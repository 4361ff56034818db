# Run by every rank of `mpirun -np P Rscript fit_counts.R <dir> <n> <K>`: fits
# its shard of a table of counts with K levels and the defaults (which find
# the counts over all shards), and rank 0 saves the fit.
args <- commandArgs(trailingOnly = TRUE)
out <- args[1]
n <- as.integer(args[2])
K <- as.integer(args[3])
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))),
                 "shard_data.R"))
suppressMessages(library(veltrask))
table <- count_table(n)[shard_rows(n, job_rank(), shard_shares(job_size())), ]
set.seed(42)
fit <- veltrask_mpi(y ~ ., data = table, threads = 1, n_quantiles = K)
if (veltrask_mpi_info()$rank == 0) saveRDS(fit, file.path(out, "fit.rds"))
