# Runs the testthat suite against the installed package and prints one
# closing line that also counts the native core's unit tests.
library(testthat)
options(testthat.progress.max_fails = Inf)
results <- as.data.frame(test_dir("tests/testthat", package = "veltrask",
                                  load_package = "installed",
                                  reporter = ProgressReporter$new(show_praise = FALSE),
                                  stop_on_failure = FALSE))
core_passed <- as.integer(Sys.getenv("CORE_PASSED", "0"))
core_failed <- as.integer(Sys.getenv("CORE_FAILED", "0"))
failed <- sum(results$failed) + sum(results$error) + core_failed
passed <- sum(results$nb) - sum(results$failed) - sum(results$skipped) + core_passed
cat(sprintf("%d passed, %d failed, %d skipped\n", passed, failed, sum(results$skipped)))
quit(status = if (failed > 0) 1 else 0)
