# Large requests are sized before anything is allocated, and predictions too
# large for one pass are made in chunks of rows with the same numbers.

test_that("requests beyond the free memory are refused with the estimate and a remedy", {
  d <- toy_frame()
  fit <- toy_fit(d)
  x <- data.matrix(d[c("x")])
  many <- d[rep(seq_len(nrow(d)), length.out = 1e4), ]
  cases <- list(
    list(quote(veltrask(x, d$y, n_rounds = .Machine$integer.max, early_stopping = FALSE)),
         "this fit \\(120 rows, 9 levels, at most 2,147,483,647 rounds\\) would need about [0-9.]+ [GT]B of memory, but [0-9.]+ [KMGT]?B is free; use fewer rows, fewer levels \\(`n_quantiles`\\) or fewer rounds \\(`n_rounds`\\)"),
    list(quote(veltrask_cv(x, d$y, n_rounds = .Machine$integer.max)),
         "^this cross-validation \\(120 rows, 5 folds, 9 levels, .* fewer rounds \\(`n_rounds`\\)$"),
    list(quote(predict(fit, many, type = "density", y = seq(0, 40, length.out = 1e6), bandwidth = 1)),
         "^this prediction \\(10,000 rows, 1,000,000 values each\\) would need about [0-9.]+ [GT]B of memory, but .* is free; predict fewer rows at a time, or fewer values per row"),
    list(quote(predict(fit, d, type = "sample", n_draws = 1e12, bandwidth = 1)),
         "^this prediction \\(120 rows, 1,000,000,000,000 values each\\)")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
  }
  expect_match(veltrask:::format_bytes(3 * 2^30), "^3 GB$")
  expect_true(veltrask:::available_memory() > 0)
})

test_that("a prediction made in chunks of rows equals one made in one pass", {
  # Chunks of 1024 rows, the least there is, instead of some hundred thousand.
  old <- veltrask:::chunk_bytes
  utils::assignInNamespace("chunk_bytes", 1, "veltrask")
  on.exit(utils::assignInNamespace("chunk_bytes", old, "veltrask"))
  expect_identical(veltrask:::prediction_chunk(9, 9), 1024)
  d <- toy_frame(300)
  set.seed(3)
  cv <- veltrask_cv(y ~ x + f, data = d, folds = 3, n_rounds = 10, min_node_size = 5)
  fit <- toy_fit(d, cv = cv)
  new <- d[rep(1:300, length.out = 2 * 1024 + 17), ]
  # Parts below the chunk size are predicted in one pass each.
  parts <- split(seq_len(nrow(new)), ceiling(seq_len(nrow(new)) / 700))
  in_parts <- function(args, y_of = NULL) {
    pieces <- lapply(parts, function(rows) {
      if (!is.null(y_of)) args$y <- y_of[rows]
      do.call(predict, c(list(fit, new[rows, ]), args))
    })
    if (is.matrix(pieces[[1]])) do.call(rbind, pieces) else unlist(unname(pieces))
  }
  cases <- list(
    list(),
    list(monotone = FALSE),
    list(quantiles = c(0.001, 0.25, 0.999)),
    list(type = "interval", level = 0.5),
    list(type = "density", y = c(5, 20, 40)),
    list(type = "cdf", y = c(10, 30)),
    # Laplace-smoothed quantiles are roots found row by row.
    list(bandwidth = 0.5),
    list(type = "interval", level = 0.99, bandwidth = 2)
  )
  for (case in cases) {
    whole <- do.call(predict, c(list(fit, new), case))
    expect_identical(whole, in_parts(case), info = deparse(case))
  }
  paired <- predict(fit, new, type = "density", y = new$y, paired = TRUE)
  expect_identical(paired, in_parts(list(type = "density", paired = TRUE), new$y))
  expect_identical(names(paired), rownames(new))
  # A warning that every chunk raises is given once.
  # (a calibration made by an earlier version on too few rows warns)
  cal <- fit
  cal$calibration <- suppressWarnings(make_level_calibration(runif(5), model_levels(fit)))
  cal <- seal_fit(cal)
  said <- character(0)
  withCallingHandlers(predict(cal, new, quantiles = 0.1), warning = function(w) {
    said <<- c(said, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  expect_length(said, 1)
  expect_match(said, "calibration rows are too few")
})

test_that("the free memory is the least of the system's, the control group's and the limits'", {
  root <- tempfile("cgroup")
  # cgroup v1: the process's group and its parent both limit, the parent
  # more; the page cache the kernel can drop does not count as used.
  v1 <- file.path(root, "v1")
  dir.create(file.path(v1, "memory", "box", "job"), recursive = TRUE)
  writeLines("4:memory:/box/job", file.path(v1, "self"))
  writeLines(c(format(8 * 2^30, scientific = FALSE)), file.path(v1, "memory/box/job/memory.limit_in_bytes"))
  writeLines(format(5 * 2^30, scientific = FALSE), file.path(v1, "memory/box/job/memory.usage_in_bytes"))
  writeLines(c("cache 1", sprintf("total_inactive_file %.0f", 2^30)), file.path(v1, "memory/box/job/memory.stat"))
  writeLines(format(6 * 2^30, scientific = FALSE), file.path(v1, "memory/box/memory.limit_in_bytes"))
  writeLines(format(5 * 2^30, scientific = FALSE), file.path(v1, "memory/box/memory.usage_in_bytes"))
  writeLines("9223372036854771712", file.path(v1, "memory/memory.limit_in_bytes"))
  expect_equal(veltrask:::cgroup_available(v1, file.path(v1, "self")), 2^30)
  # cgroup v2, seen from inside a container: the group's path does not
  # exist under the mount, whose root is the container's own group.
  v2 <- file.path(root, "v2")
  dir.create(v2, recursive = TRUE)
  file.create(file.path(v2, "cgroup.controllers"))
  writeLines("0::/machine/vm1", file.path(v2, "self"))
  writeLines(format(3 * 2^30, scientific = FALSE), file.path(v2, "memory.max"))
  writeLines(format(2^30, scientific = FALSE), file.path(v2, "memory.current"))
  expect_equal(veltrask:::cgroup_available(v2, file.path(v2, "self")), 2 * 2^30)
  writeLines("max", file.path(v2, "memory.max"))
  expect_identical(veltrask:::cgroup_available(v2, file.path(v2, "self")), Inf)
  expect_identical(veltrask:::cgroup_available(v2, file.path(root, "none")), Inf)
  # The system's free memory moves between two reads; the least can only be
  # below it.
  free <- veltrask:::available_memory()
  expect_true(free > 0 && free <= veltrask:::meminfo_available() + 2^30)
})

test_that("an address-space limit is read, and threads the system refuses are an R error", {
  skip_on_os(c("windows", "mac", "solaris"))
  skip_if(Sys.which("bash") == "")
  # A child under `ulimit -v` just above what it uses: a large fit is refused
  # by its estimate, and eight threads (whose stacks do not fit) are an R
  # error, not an abort of R.
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "suppressMessages(library(veltrask))",
    "set.seed(1); x <- matrix(rnorm(2e5 * 5), 2e5, 5); y <- x[, 1] + rnorm(2e5)",
    "invisible(veltrask(x[1:1000, ], y[1:1000], n_rounds = 2, threads = 1, early_stopping = FALSE))",
    "big <- tryCatch(veltrask(x, y, n_rounds = 1e6, threads = 1), error = conditionMessage)",
    "cat('BIG', big, '\\n')",
    "many <- tryCatch({veltrask(x, y, n_rounds = 2, threads = 8, early_stopping = FALSE); 'ran'},",
    "                 error = conditionMessage)",
    "cat('MANY', many, '\\n')"), script)
  lib <- dirname(find.package("veltrask"))
  base <- system2("bash", c("-c", shQuote(sprintf(
    "R_LIBS=%s %s -e 'suppressMessages(library(veltrask)); set.seed(1); x <- rnorm(1e6); invisible(veltrask(matrix(x[1:5000], 1000), x[1:1000], n_rounds = 2, threads = 1, early_stopping = FALSE)); cat(grep(\"VmSize\", readLines(\"/proc/self/status\"), value = TRUE))'",
    lib, file.path(R.home("bin"), "Rscript")))), stdout = TRUE)
  kb <- as.numeric(gsub("[^0-9]", "", base))
  skip_if(length(kb) != 1 || !is.finite(kb))
  out <- system2("bash", c("-c", shQuote(sprintf("ulimit -v %.0f; R_LIBS=%s exec %s %s", kb + 45000,
                                                 lib, file.path(R.home("bin"), "Rscript"), script))),
                 stdout = TRUE, stderr = TRUE)
  expect_match(paste(out, collapse = "\n"), "BIG this fit \\(200,000 rows, .* would need about .* is free")
  many <- grep("^MANY", out, value = TRUE)
  expect_length(many, 1)
  # Whichever gives first, the child reports it as an R error and goes on.
  expect_match(many, "MANY (ran|veltrask: the system refused to start thread|veltrask: out of memory while allocating|this fit .* would need about)")
})
