# Stopping a long computation: a user interrupt (SIGINT to a child R process)
# and R's time limit, in the middle of the native training loops.

rscript <- function() file.path(R.home("bin"), "Rscript")

# Runs `body` in a fresh Rscript process; with `interrupt_after` it sends
# SIGINT that many seconds after the child prints "STARTED". Returns the
# child's output lines and exit status.
run_child <- function(body, interrupt_after = NULL) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    "suppressPackageStartupMessages(library(veltrask))",
    "set.seed(11)",
    "x <- matrix(rnorm(4000 * 4), 4000, 4)",
    "y <- x[, 1] + rnorm(4000)",
    body,
    # The fit that must not notice what happened before it.
    "set.seed(5)",
    "f <- veltrask(x[1:300, ], y[1:300], n_rounds = 15, n_quantiles = 3, min_node_size = 5)",
    "cat('RESULT', sprintf('%a', c(f$loss, predict(f, x[1:20, ]))), '\\n')"
  ), script)
  p <- processx::process$new(rscript(), c("--vanilla", script), stdout = "|", stderr = "2>&1",
                             env = c("current", R_LIBS = paste(.libPaths(), collapse = ":")))
  on.exit(p$kill(), add = TRUE)
  lines <- character(0)
  if (!is.null(interrupt_after)) {
    deadline <- Sys.time() + 60
    while (!any(lines == "STARTED") && p$is_alive() && Sys.time() < deadline) {
      p$poll_io(200)
      lines <- c(lines, p$read_output_lines())
    }
    Sys.sleep(interrupt_after)
    p$interrupt()
  }
  p$wait(120000)
  lines <- c(lines, p$read_all_output_lines())
  list(lines = lines, status = p$get_exit_status())
}

long_run <- function(expr) c(
  "cat('STARTED\\n')",
  sprintf("outcome <- tryCatch({ %s; 'finished' }, interrupt = function(e) 'interrupted')", expr),
  "cat('OUTCOME', outcome, '\\n')",
  "invisible(gc())"
)

test_that("an interrupted fit or cross-validation leaves the session able to fit as a fresh one", {
  skip_on_os("windows")
  skip_if_not_installed("processx")
  fresh <- run_child(character(0))
  expect_equal(fresh$status, 0)
  expected <- grep("^RESULT", fresh$lines, value = TRUE)
  expect_length(expected, 1)

  long <- c(
    fit = "veltrask(x, y, n_rounds = 1e6, min_node_size = 5, early_stopping = FALSE)",
    fit_with_validation = "veltrask(x, y, n_rounds = 1e6, patience = 1e6, valid = list(x = x[1:500, ], y = y[1:500]))",
    cv_loss = "veltrask_cv(x, y, folds = 3, n_rounds = 1e6, patience = 1e6)",
    cv_likelihood = "veltrask_cv(x, y, folds = 3, score = 'likelihood', n_rounds = 1e6, patience = 1e6)"
  )
  for (what in names(long)) {
    child <- run_child(long_run(long[[what]]), interrupt_after = 1)
    info <- paste(what, paste(child$lines, collapse = "\n"), sep = ":\n")
    expect_equal(child$status, 0, info = info)
    expect_true("OUTCOME interrupted " %in% child$lines, info = info)
    expect_identical(grep("^RESULT", child$lines, value = TRUE), expected, info = info)
  }
})

test_that("a time limit stops a long native loop with R's time-limit error, not an interrupt", {
  x <- matrix(rnorm(2000 * 3), 2000, 3)
  y <- x[, 1] + rnorm(2000)
  stopped_by <- function(expr) {
    setTimeLimit(elapsed = 0.5)
    on.exit(setTimeLimit(elapsed = Inf))
    tryCatch({
      expr
      "finished"
    }, error = function(e) conditionMessage(e), interrupt = function(e) "interrupt")
  }
  expect_match(stopped_by(veltrask(x, y, n_rounds = 1e6, early_stopping = FALSE)),
               "reached elapsed time limit")
  expect_match(stopped_by(veltrask_cv(x, y, folds = 2, n_rounds = 1e6, patience = 1e6)),
               "reached elapsed time limit")
  # The session goes on as before.
  set.seed(1)
  a <- veltrask(x[1:200, ], y[1:200], n_rounds = 5)
  set.seed(1)
  b <- veltrask(x[1:200, ], y[1:200], n_rounds = 5)
  expect_identical(predict(a, x[1:10, ]), predict(b, x[1:10, ]))
})

test_that("a long prediction stops inside the native call at a time limit, and splits alike", {
  set.seed(1)
  x <- matrix(rnorm(2000 * 3), 2000, 3)
  y <- x[, 1] + rnorm(2000)
  fit <- veltrask(x, y, n_rounds = 300, early_stopping = FALSE, max_depth = 6, min_node_size = 5)
  ptr <- veltrask:::model_pointer(fit)
  big <- x[rep(1:2000, 100), ]
  # The prediction is checked for interrupts between chunks of rows, so the
  # limit ends the native call itself: nothing is assigned. The limit is a
  # quarter of what the whole call takes on this machine, so it falls
  # between chunks however fast the machine is.
  whole_call <- system.time(native("C_pgb_predict", ptr, big))[["elapsed"]]
  pred <- NULL
  outcome <- local({
    setTimeLimit(elapsed = whole_call / 4)
    on.exit(setTimeLimit(elapsed = Inf))
    tryCatch({
      pred <<- native("C_pgb_predict", ptr, big)
      "finished"
    }, error = function(e) conditionMessage(e))
  })
  expect_match(outcome, "reached elapsed time limit")
  expect_null(pred)
  # Chunks change nothing: all rows at once, in two calls and on one or two
  # threads give the same numbers (20 000 rows make several chunks).
  rows <- 1:20000
  whole <- native("C_pgb_predict", ptr, big[rows, ])
  halves <- rbind(native("C_pgb_predict", ptr, big[1:7001, ]),
                  native("C_pgb_predict", ptr, big[7002:20000, ]))
  expect_identical(halves, whole)
  expect_identical(predict(fit, big[rows, ], threads = 1), predict(fit, big[rows, ], threads = 2))
})
