# Run by every rank of `mpirun -np P Rscript stop_rank.R <dir> <signal>`: rank
# 1 sends itself the signal ("KILL" or "INT") a few seconds into a fit that
# would take minutes. A rank that gets through writes rank<r>.txt with the
# error it stopped with, or "finished".
args <- commandArgs(trailingOnly = TRUE)
out <- args[1]
signal <- args[2]
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))),
                 "shard_data.R"))
suppressMessages(library(veltrask))
rank <- job_rank()
n <- 30000
table <- rank_shard(n)
if (rank == 1) {
  # From a shell in the background, while this process fits.
  system(sprintf("(sleep 4; kill -%s %d)", signal, Sys.getpid()), wait = FALSE)
}
set.seed(42)
message <- tryCatch({
  veltrask_mpi(y ~ ., data = table, n_rounds = 100000, early_stopping = FALSE, max_depth = 8,
               threads = 1)
  "finished"
}, error = function(e) conditionMessage(e), interrupt = function(e) "interrupted")
writeLines(message, file.path(out, sprintf("rank%d.txt", rank)))
