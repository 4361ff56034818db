# The data of the distributed-fit tests, the same in every process that
# sources this file: a training table with numeric, factor and character
# features (and missing values), and test rows drawn the same way.
shard_table <- function(n, seed = 11) {
  set.seed(seed)
  x <- data.frame(
    a = rnorm(n),
    b = runif(n),
    c = factor(sample(c("north", "south", "east", "west", "up", "down"), n, TRUE),
               levels = c("north", "south", "east", "west", "up", "down")),
    d = sample(c("k1", "k2", "k3", "k4"), n, TRUE),
    stringsAsFactors = FALSE
  )
  x$b[sample(n, n %/% 20)] <- NA
  spread <- 0.5 + ifelse(is.na(x$b), 0.5, x$b)
  x$y <- 2 * x$a + ifelse(x$c == "east", 1.5, 0) + ifelse(x$d == "k2", -1, 0) +
    spread * rnorm(n)
  x
}

# The rows of `rank`'s shard among n rows cut in the given shares.
shard_rows <- function(n, rank, shares) {
  ends <- round(cumsum(shares) / sum(shares) * n)
  from <- if (rank == 0) 1 else ends[rank] + 1
  seq.int(from, length.out = ends[rank + 1] - from + 1)
}

shard_shares <- function(size) list(1, c(0.4, 0.6), c(0.2, 0.5, 0.3))[[size]]

# This process's rank and the job's size, as mpirun (OpenMPI, or MPICH's PMI)
# tells them.
job_rank <- function() as.integer(Sys.getenv("OMPI_COMM_WORLD_RANK", Sys.getenv("PMI_RANK", "0")))
job_size <- function() as.integer(Sys.getenv("OMPI_COMM_WORLD_SIZE", Sys.getenv("PMI_SIZE", "1")))

# This rank's shard of the table of n rows.
rank_shard <- function(n) shard_table(n)[shard_rows(n, job_rank(), shard_shares(job_size())), ]

# The same table with a count for its response.
count_table <- function(n, seed = 11) {
  x <- shard_table(n, seed)
  set.seed(seed + 1)
  x$y <- stats::rpois(n, exp(0.5 + 0.6 * x$a + ifelse(x$c == "east", 0.5, 0)))
  x
}
