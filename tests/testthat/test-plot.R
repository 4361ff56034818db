# Plots draw on a null device; what is checked is that they accept what users
# pass and show what they should.

with_null_device <- function(code) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  force(code)
}

test_that("graphical arguments passed by the user win over the plots' own", {
  d <- toy_frame()
  fit <- toy_fit(d)
  fit$bandwidth <- 1
  with_null_device({
    expect_silent(plot(fit, main = "Loss", xlab = "rounds", ylab = "pinball", col = "red",
                       type = "p", lty = 2))
    expect_silent(veltrask_plot_fan(fit, d, along = "x", type = "n", ylab = "y", xlim = c(0, 2)))
    expect_silent(veltrask_plot_density(fit, d, col = 1:4, type = "l", ylab = "f", lwd = 1))
  })
})

test_that("the fan accepts tibbles, data.tables and date or time columns along the axis", {
  d <- toy_frame()
  fit <- toy_fit(d)
  d$day <- as.Date("2024-01-01") + seq_len(nrow(d))
  d$time <- as.POSIXct("2024-01-01", tz = "UTC") + 3600 * seq_len(nrow(d))
  frames <- list(data.frame = d)
  if (requireNamespace("tibble", quietly = TRUE)) frames$tibble <- tibble::as_tibble(d)
  if (requireNamespace("data.table", quietly = TRUE)) frames$data.table <- data.table::as.data.table(d)
  base <- predict(fit, d)
  with_null_device({
    for (name in names(frames)) {
      for (along in c("x", "day", "time")) {
        pred <- veltrask_plot_fan(fit, frames[[name]], along = along, y = d$y)
        expect_equal(unname(pred), unname(base), label = paste(name, along))
      }
      expect_silent(veltrask_plot_density(fit, frames[[name]], bandwidth = 1))
    }
    expect_silent(veltrask_plot_fan(fit, d, along = d$day))
    # The axes span the positions and the quantiles drawn.
    for (along in c("x", "day")) {
      pred <- veltrask_plot_fan(fit, d, along = along)
      usr <- graphics::par("usr")
      expect_true(usr[1] <= min(as.numeric(d[[along]])) && usr[2] >= max(as.numeric(d[[along]])))
      expect_true(usr[3] <= min(pred) && usr[4] >= max(pred))
    }
  })
  expect_error(with_null_device(veltrask_plot_fan(fit, d, along = "f")),
               "`along` must name a numeric, Date or POSIXct column")
})

test_that("density curves are labelled by row names when the data have them", {
  d <- toy_frame(10)
  expect_identical(veltrask:::curve_labels(d, c(2, 5)), c("row 2", "row 5"))
  rownames(d) <- paste0("site_", 1:10)
  expect_identical(veltrask:::curve_labels(d, c(2, 5)), c("site_2", "site_5"))
  m <- as.matrix(d["x"])
  expect_identical(veltrask:::curve_labels(m, 3), "site_3")
  expect_identical(veltrask:::curve_labels(unname(m), 3), "row 3")
})
