# Runs the testthat suite against the installed package and prints one
# closing line that also counts the native core's unit tests and R CMD check.
library(testthat)
options(testthat.progress.max_fails = Inf)
results <- as.data.frame(test_dir("tests/testthat", package = "veltrask",
                                  load_package = "installed",
                                  reporter = ProgressReporter$new(show_praise = FALSE),
                                  stop_on_failure = FALSE))
counted <- function(name) as.integer(Sys.getenv(name, "0"))
failed <- sum(results$failed) + sum(results$error) + counted("CORE_FAILED") +
  counted("CHECK_FAILED")
passed <- sum(results$nb) - sum(results$failed) - sum(results$skipped) +
  counted("CORE_PASSED") + counted("CHECK_PASSED")
skipped <- sum(results$skipped) + counted("CHECK_SKIPPED")
cat(sprintf("%d passed, %d failed, %d skipped\n", passed, failed, skipped))
quit(status = if (failed > 0) 1 else 0)
