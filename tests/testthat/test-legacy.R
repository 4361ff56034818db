# Fits saved by veltrask 0.1.0 (tools/make_legacy_fits.R) must keep loading and
# predicting the numbers they gave then.
test_that("fits saved by version 0.1.0 load and predict the same numbers", {
  old <- readRDS(test_path("fixtures", "legacy-fits.rds"))
  expect_identical(predict(old$formula_fit, old$formula_newdata), old$formula_quantiles)
  expect_identical(predict(old$formula_fit, old$formula_newdata, monotone = FALSE),
                   old$formula_raw)
  # Densities now hold the tails beyond the end quantiles; between those
  # quantiles they are the saved ones weighted by the span of the levels.
  dens <- predict(old$formula_fit, old$formula_newdata, type = "density", y = old$formula_grid)
  q <- old$formula_quantiles
  levels <- old$formula_fit$targets
  inside <- outer(q[, 1], old$formula_grid, "<") & outer(q[, ncol(q)], old$formula_grid, ">")
  expect_gt(sum(inside), 0)
  expect_identical(dens[inside],
                   ((levels[length(levels)] - levels[1]) * old$formula_density)[inside])
  expect_identical(predict(old$frame_fit, old$frame_newdata), old$frame_quantiles)
})
