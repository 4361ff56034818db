test_that("losses, predictions, selections and densities match the stored results bit for bit", {
  expected <- readRDS(test_path("fixtures", "golden.rds"))
  got <- golden_outputs()
  expect_identical(names(got), names(expected))
  for (name in names(expected)) {
    # num.eq = FALSE compares the bits of every double (0 and -0, NaN payloads).
    same <- identical(got[[name]], expected[[name]], num.eq = FALSE)
    expect_true(same, label = sprintf("golden output `%s` is unchanged", name))
  }
})
