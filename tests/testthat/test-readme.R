# The README's examples are what a new user pastes first: each must run on
# its own in a fresh R session.

readme_chunk <- function(heading) {
  readme <- file.path(testthat::test_path(), "..", "..", "README.md")
  skip_if_not(file.exists(readme), "the README is not in this copy of the sources")
  lines <- readLines(readme, warn = FALSE)
  at <- grep(heading, lines, ignore.case = TRUE)[1]
  skip_if(is.na(at), paste("the README has no section", heading))
  starts <- which(lines == "```r")
  start <- starts[starts > at][1]
  end <- which(lines == "```")
  end <- end[end > start][1]
  lines[(start + 1):(end - 1)]
}

test_that("the README's tidymodels example runs on its own", {
  skip_if_not_installed("parsnip")
  skip_if_not_installed("hardhat")
  skip_if_not_installed("processx")
  code <- readme_chunk("^## tidymodels")
  script <- tempfile(fileext = ".R")
  writeLines(code, script)
  out <- processx::run(file.path(R.home("bin"), "Rscript"), c("--vanilla", script),
                       env = c("current", R_LIBS = paste(.libPaths(), collapse = ":")),
                       error_on_status = FALSE, stderr_to_stdout = TRUE, timeout = 120)
  expect_equal(out$status, 0, info = out$stdout)
  expect_match(out$stdout, "pred_quantile")
})
