# Run by every rank of `mpirun -np P Rscript faults.R <dir> <case>`: rank 1's
# shard (or call) is faulty in the way `case` names (or, for "empty", holds no
# row at all); every rank writes the error it stopped with (or "no error") to
# rank<r>.txt.
args <- commandArgs(trailingOnly = TRUE)
out <- args[1]
case <- args[2]
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))),
                 "shard_data.R"))
suppressMessages(library(veltrask))
rank <- job_rank()
n <- 3000
table <- rank_shard(n)
seed <- 42
if (rank == 1) {
  switch(case,
    columns = names(table)[names(table) == "d"] <- "e",
    levels = table$c <- factor(as.character(table$c)),
    types = table$a <- as.character(round(table$a)),
    response = table$y[3] <- NA,
    seed = seed <- 43,
    empty = table <- table[0, ],
    settings = NULL)
}
set.seed(seed)
if (case == "absent") {
  # After a first fit together, rank 1 does not come to the second one; the
  # others give up after 2 seconds.
  veltrask_mpi(y ~ ., data = table, n_rounds = 1, threads = 1)
  options(veltrask.mpi_timeout = 2)
  if (rank == 1) Sys.sleep(90)
}
message <- tryCatch({
  if (case == "settings" && rank == 1) {
    veltrask_mpi(y ~ ., data = table, n_rounds = 5, learning_rate = 0.2, threads = 1)
  } else if (case == "response") {
    veltrask_mpi(table[names(table) != "y"], table$y, n_rounds = 5, threads = 1)
  } else {
    veltrask_mpi(y ~ ., data = table, n_rounds = 5, threads = 1)
  }
  "no error"
}, error = function(e) conditionMessage(e))
writeLines(message, file.path(out, sprintf("rank%d.txt", rank)))
