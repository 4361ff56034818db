# The golden outputs (see helper-golden.R) at several thread counts. The
# golden problems are small, so most of their loops stay on one thread; the
# larger problems of test-threads.R reach the parallel paths.

test_that("the stored native results hold at every thread count", {
  expected <- readRDS(test_path("fixtures", "golden.rds"))
  old <- options(veltrask.threads = 1)
  on.exit(options(old))
  for (threads in c(1, 2, 3)) {
    options(veltrask.threads = threads)
    got <- golden_outputs()
    expect_true(identical(got, expected, num.eq = FALSE),
                label = sprintf("golden outputs with %d threads", threads))
  }
})
