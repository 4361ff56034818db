# Fits over several processes: the scripts in mpi/ run under mpirun on this
# machine (loopback, --oversubscribe), one R process per rank, each with its
# own uneven shard of the same table (mpi/shard_data.R).

source(test_path("mpi", "shard_data.R"), local = TRUE)

skip_without_mpirun <- function() {
  skip_if_not(veltrask_mpi_info()$built, "veltrask was built without MPI")
  skip_if(!nzchar(Sys.which("mpirun")), "mpirun is not on the path")
  skip_if_not_installed("processx")
}

# Runs `script` on `np` ranks; every rank gets a fresh output folder and
# `args`. Returns the exit status, mpirun's output, whether the run had to be
# killed at `timeout` seconds, its duration and the folder.
run_ranks <- function(np, script, args = character(0), timeout = 240, env = character(0)) {
  out <- tempfile("ranks")
  dir.create(out)
  root <- if (identical(unname(Sys.info()[["effective_user"]]), "root")) "--allow-run-as-root"
  command <- c(root, "--oversubscribe", "-np", as.character(np),
               file.path(R.home("bin"), "Rscript"), "--vanilla", test_path("mpi", script), out, args)
  started <- Sys.time()
  run <- processx::run(Sys.which("mpirun"), command, error_on_status = FALSE, timeout = timeout,
                       stderr_to_stdout = TRUE,
                       env = c("current", R_LIBS = paste(.libPaths(), collapse = ":"), env))
  list(status = run$status, output = run$stdout, timed_out = isTRUE(run$timeout),
       seconds = as.double(difftime(Sys.time(), started, units = "secs")), dir = out)
}

rank_files <- function(run, np, ext) {
  file.path(run$dir, sprintf("rank%d.%s", seq_len(np) - 1L, ext))
}

# Share of the nodes of `tree` whose split feature (or leaf) is the same in both fits.
same_splits <- function(a, b, tree) {
  fa <- veltrask_trees(a)
  fb <- veltrask_trees(b)
  fa <- fa$feature[fa$tree == tree]
  fb <- fb$feature[fb$tree == tree]
  k <- min(length(fa), length(fb))
  mean(mapply(identical, fa[seq_len(k)], fb[seq_len(k)])) * k / max(length(fa), length(fb))
}

test_that("without MPI the distributed fit says how to get it", {
  skip_if(veltrask_mpi_info()$built, "veltrask was built with MPI")
  expect_error(veltrask_mpi(y ~ ., data = shard_table(50)),
               "built without MPI.*openmpi-bin libopenmpi-dev.*reinstall veltrask")
})

n_rows <- 20000
one_process <- local({
  fit <- NULL
  function() {
    if (is.null(fit)) {
      table <- shard_table(n_rows)
      set.seed(42)
      fit <<- veltrask(y ~ ., data = table, threads = 1)
    }
    fit
  }
})

test_that("one rank fits exactly what veltrask() fits on the same rows", {
  skip_without_mpirun()
  run <- run_ranks(1, "fit_shards.R", as.character(n_rows))
  expect_equal(run$status, 0, info = run$output)
  fit <- readRDS(file.path(run$dir, "fit.rds"))
  one <- one_process()
  expect_identical(fit$bytes, one$bytes)
  for (field in c("loss", "tail_index", "y_transform", "encoding", "stopping", "y_summary")) {
    expect_identical(fit[[field]], one[[field]], info = field)
  }
  test <- shard_table(500, seed = 12)
  expect_identical(predict(fit, test), predict(one, test))
})

test_that("every rank of 2 and of 3 ends with one fit close to the one-process fit, bit for bit again", {
  skip_without_mpirun()
  one <- one_process()
  test <- shard_table(10000, seed = 12)
  loss_one <- mean(veltrask_pinball(predict(one, test), test$y))
  for (np in 2:3) {
    run <- run_ranks(np, "fit_shards.R", as.character(n_rows))
    expect_equal(run$status, 0, info = run$output)
    ranks <- lapply(rank_files(run, np, "rds"), readRDS)
    for (r in ranks) {
      expect_identical(r$bytes, ranks[[1]]$bytes)
      expect_identical(r$seal, ranks[[1]]$seal)
      # The same seed on the same ranks, and the bins it used handed back in.
      expect_true(r$again)
      expect_true(r$handed)
    }
    fit <- readRDS(file.path(run$dir, "fit.rds"))
    expect_identical(fit$shards$rows, as.integer(lengths(lapply(seq_len(np) - 1L, shard_rows,
                                                                 n = n_rows,
                                                                 shares = shard_shares(np)))))
    expect_true(all(fit$shards$traffic > 0))
    # The distribution of a fit read back in a process without MPI.
    loss <- mean(veltrask_pinball(predict(fit, test), test$y))
    expect_lt(abs(loss / loss_one - 1), 0.001)
    expect_gte(same_splits(fit, one, tree = 1), 0.9)
  }
})

test_that("with levels k / (K + 1) for K + 1 a power of two, 2 and 3 ranks fit veltrask()'s model byte for byte", {
  # The gradients 1 - k / (K + 1) and -k / (K + 1) then have few binary
  # digits, so every histogram sum is exact whatever the order of its terms:
  # all that separates the ranks' fit from one process's above is the
  # rounding of such sums.
  skip_without_mpirun()
  table <- shard_table(n_rows)
  for (K in c(3L, 7L)) {
    set.seed(42)
    one <- veltrask(y ~ ., data = table, threads = 1, n_quantiles = K)
    for (np in 2:3) {
      run <- run_ranks(np, "fit_levels.R", c(as.character(n_rows), K))
      expect_equal(run$status, 0, info = run$output)
      for (bytes in lapply(rank_files(run, np, "rds"), readRDS)) {
        expect_identical(bytes, one$bytes)
      }
    }
  }
})

test_that("with exact sums, 2 and 3 ranks fit veltrask()'s model byte for byte at the default nine levels", {
  # Levels k / 10, whose gradients sum differently over ranks in single
  # precision: exact sums count each value's rows instead.
  skip_without_mpirun()
  table <- shard_table(n_rows)
  test <- shard_table(10000, seed = 12)
  set.seed(42)
  one <- veltrask(y ~ ., data = table, threads = 1, exact_sums = TRUE)
  expect_true(one$settings$exact_sums)
  for (np in 2:3) {
    run <- run_ranks(np, "fit_levels.R", c(as.character(n_rows), "9", "exact"))
    expect_equal(run$status, 0, info = run$output)
    for (bytes in lapply(rank_files(run, np, "rds"), readRDS)) {
      expect_identical(bytes, one$bytes)
    }
    fit <- readRDS(file.path(run$dir, "fit.rds"))
    expect_identical(fit$settings$exact_sums, TRUE)
    expect_identical(predict(fit, test), predict(one, test))
  }
})

test_that("ranks find the counts of all shards and calibrate as one process does", {
  skip_without_mpirun()
  n <- 6000
  table <- count_table(n)
  set.seed(42)
  # Below 20 000 rows a distributed fit holds rows out, as veltrask() does when asked to.
  one <- veltrask(y ~ ., data = table, threads = 1, n_quantiles = 7, early_stopping = "holdout")
  expect_identical(one$support$type, "integer")
  test <- count_table(800, seed = 12)
  for (np in 1:2) {
    run <- run_ranks(np, "fit_counts.R", c(as.character(n), "7"))
    expect_equal(run$status, 0, info = run$output)
    fit <- readRDS(file.path(run$dir, "fit.rds"))
    expect_identical(fit$bytes, one$bytes)
    expect_identical(fit$support, one$support)
    expect_identical(fit$calibration$shift, one$calibration$shift)
    expect_identical(predict(fit, test), predict(one, test))
  }
})

test_that("shards that disagree, and a rank with bad data, stop every rank naming the rank; an empty shard is fine", {
  skip_without_mpirun()
  cases <- list(
    columns = "predictors `a`, `b`, `c`, `e` on rank 1 but `a`, `b`, `c`, `d` on rank 0",
    levels = "column `c` has the levels .* on rank 1 but .* on rank 0",
    types = "column `a` is character on rank 1 but numeric on rank 0",
    response = "^rank 1: `y` must not contain missing values",
    seed = "rank 1 has another random number state than rank 0",
    settings = "rank 1 called veltrask_mpi\\(\\) with other `settings` than rank 0",
    # A shard without rows is no fault.
    empty = "^no error$"
  )
  for (case in names(cases)) {
    run <- run_ranks(3, "faults.R", case, timeout = 120)
    expect_equal(run$status, 0, info = paste(case, run$output))
    messages <- vapply(rank_files(run, 3, "txt"), function(f) readLines(f)[1], "")
    expect_match(messages, cases[[case]], all = TRUE, info = case)
  }
})

test_that("a rank that is killed, interrupted or never comes ends the job on every rank", {
  skip_without_mpirun()
  killed <- run_ranks(3, "stop_rank.R", "KILL", timeout = 120)
  expect_false(killed$timed_out)
  expect_false(killed$status == 0)
  expect_false(any(file.exists(rank_files(killed, 3, "txt"))))

  interrupted <- run_ranks(3, "stop_rank.R", "INT", timeout = 120)
  expect_false(interrupted$timed_out)
  messages <- vapply(rank_files(interrupted, 3, "txt"), function(f) readLines(f)[1], "")
  expect_identical(unname(messages), c("rank 1 was interrupted; the fit stopped on every rank",
                                       "interrupted by the user; the fit stopped on every rank",
                                       "rank 1 was interrupted; the fit stopped on every rank"))

  absent <- run_ranks(3, "faults.R", "absent", timeout = 120)
  expect_false(absent$timed_out)
  expect_false(absent$status == 0)
  expect_lt(absent$seconds, 60)
  expect_match(absent$output, "waited more than 2 seconds for the other processes")
})

test_that("MPI started by Rmpi is used and left to it", {
  skip_without_mpirun()
  # Looked for, not loaded: loading Rmpi starts MPI in this process, whose
  # environment the ranks would inherit.
  skip_if_not(nzchar(system.file(package = "Rmpi")), "Rmpi is not installed")
  run <- run_ranks(2, "with_rmpi.R", timeout = 120)
  expect_equal(run$status, 0, info = run$output)
  seen <- vapply(rank_files(run, 2, "txt"), function(f) readLines(f)[1], "")
  expect_identical(unname(seen), rep("started here FALSE, trees 5, Rmpi sum 3", 2))
})
