# How close fits over 2 and 3 MPI ranks come to the one-process fit of the
# same rows, with float and with exact histogram sums (`exact_sums`).
#   Rscript bench/mpi_exact.R [ROWS] [K]
# ROWS (default 20 000) rows of the distributed-fit tests' table cut into the
# tests' uneven shards, K (default 9) levels, veltrask_mpi()'s defaults on one
# thread per rank (mpirun -np P tests/testthat/mpi/fit_levels.R). Writes
# bench/results/mpi-exact.md: the trees of each fit, the share of nodes (over
# all trees, node by node) whose split feature is the one-process fit's, the
# test pinball loss against the one-process fit's, and whether the model
# bytes are the same.
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) >= 1) as.integer(args[1]) else 20000L
K <- if (length(args) >= 2) as.integer(args[2]) else 9L
source(file.path("tests", "testthat", "mpi", "shard_data.R"))
suppressPackageStartupMessages(library(veltrask))
if (!veltrask_mpi_info()$built) stop("the veltrask on the library path was built without MPI")

node_agreement <- function(a, b) {
  ta <- veltrask_trees(a)
  tb <- veltrask_trees(b)
  same <- 0
  all <- 0
  for (t in union(unique(ta$tree), unique(tb$tree))) {
    fa <- ta$feature[ta$tree == t]
    fb <- tb$feature[tb$tree == t]
    k <- min(length(fa), length(fb))
    same <- same + sum(vapply(seq_len(k), function(i) identical(fa[i], fb[i]), TRUE))
    all <- all + max(length(fa), length(fb))
  }
  same / all
}

table <- shard_table(n)
test <- shard_table(10000, seed = 12)
root <- if (identical(unname(Sys.info()[["effective_user"]]), "root")) "--allow-run-as-root"
rows <- list()
for (exact in c(FALSE, TRUE)) {
  set.seed(42)
  one <- veltrask(y ~ ., data = table, threads = 1, n_quantiles = K, exact_sums = exact)
  loss_one <- mean(veltrask_pinball(predict(one, test), test$y))
  for (np in 2:3) {
    out <- tempfile("mpi-exact")
    dir.create(out)
    status <- system2("mpirun", c(root, "--oversubscribe", "-np", np,
                                  file.path(R.home("bin"), "Rscript"), "--vanilla",
                                  file.path("tests", "testthat", "mpi", "fit_levels.R"), out, n, K,
                                  if (exact) "exact"))
    if (status != 0) stop("mpirun failed with status ", status)
    fit <- readRDS(file.path(out, "fit.rds"))
    loss <- mean(veltrask_pinball(predict(fit, test), test$y))
    rows[[length(rows) + 1]] <- data.frame(
      exact_sums = exact, ranks = np, trees_one = one$n_trees, trees_ranks = fit$n_trees,
      same_nodes_pct = round(100 * node_agreement(fit, one), 2),
      loss_change_pct = round(100 * (loss / loss_one - 1), 4),
      same_bytes = identical(fit$bytes, one$bytes))
    print(rows[[length(rows)]])
  }
}
res <- do.call(rbind, rows)
writeLines(c(sprintf("# Fits over MPI ranks against one process, K = %d, %s rows", K,
                     format(n, big.mark = " ")),
             "",
             sprintf("`Rscript bench/mpi_exact.R %d %d` (the distributed-fit tests' table and uneven shards, defaults, one thread per rank).", n, K),
             "",
             knitr::kable(res, format = "pipe")),
           file.path("bench", "results", sprintf("mpi-exact-K%d.md", K)))
