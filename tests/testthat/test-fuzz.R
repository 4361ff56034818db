# A short run of the fuzz harness (tools/fuzz.R; the full run is described in
# README.md): a few hundred malformed calls to every routine and exported
# function, each batch in a child R process, none of which may crash it.

test_that("a few hundred malformed calls end in R errors or results, never in a crash", {
  skip_if_not_installed("processx")
  harness <- file.path(testthat::test_path(), "..", "..", "tools", "fuzz.R")
  skip_if_not(file.exists(harness), "the fuzz harness is not in this copy of the sources")
  skip_if(nzchar(Sys.getenv("VELTRASK_MEMCHECK")),
          "tools/memcheck.sh --fuzz runs the harness against the sanitizer build itself")
  args <- c("--vanilla", harness, "--calls=300", "--seed=2024", "--batch=100")
  out <- processx::run(file.path(R.home("bin"), "Rscript"), args,
                       env = c("current", R_LIBS = paste(.libPaths(), collapse = ":")),
                       error_on_status = FALSE, timeout = 600, stderr_to_stdout = TRUE)
  lines <- strsplit(out$stdout, "\n")[[1]]
  tally <- utils::tail(lines, 1)
  expect_match(tally, "^fuzz: 300 calls: [0-9]+ clean errors, [0-9]+ successes, 0 crashes$",
               info = out$stdout)
  expect_equal(out$status, 0, info = out$stdout)
})
