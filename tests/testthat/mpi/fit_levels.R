# Run by every rank of `mpirun -np P Rscript fit_levels.R <dir> <n> <K> [exact]`:
# fits its shard of the test table with K levels and the defaults (with
# `exact_sums = TRUE` when asked), saves the fit's bytes to rank<r>.rds and,
# on rank 0, the fit to fit.rds.
args <- commandArgs(trailingOnly = TRUE)
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))),
                 "shard_data.R"))
suppressMessages(library(veltrask))
table <- rank_shard(as.integer(args[2]))
set.seed(42)
fit <- veltrask_mpi(y ~ ., data = table, threads = 1, n_quantiles = as.integer(args[3]),
                    exact_sums = identical(args[4], "exact"))
saveRDS(fit$bytes, file.path(args[1], sprintf("rank%d.rds", job_rank())))
if (job_rank() == 0) saveRDS(fit, file.path(args[1], "fit.rds"))
