# Fits saved by veltrask 0.1.0 (tools/make_legacy_fits.R) must keep loading and
# predicting the numbers they gave then.
test_that("fits saved by version 0.1.0 load and predict the same numbers", {
  old <- readRDS(test_path("fixtures", "legacy-fits.rds"))
  expect_identical(predict(old$formula_fit, old$formula_newdata), old$formula_quantiles)
  expect_identical(predict(old$formula_fit, old$formula_newdata, monotone = FALSE),
                   old$formula_raw)
  expect_identical(predict(old$formula_fit, old$formula_newdata, type = "density",
                           y = old$formula_grid), old$formula_density)
  expect_identical(predict(old$frame_fit, old$frame_newdata), old$frame_quantiles)
})
