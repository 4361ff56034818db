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
    along_x <- veltrask_plot_fan(fit, d, along = "x", y = d$y)
    for (name in names(frames)) {
      # Columns the fit does not use: each row's own quantiles. Along one of
      # its two variables: the partial dependence on it.
      for (along in c("day", "time")) {
        pred <- veltrask_plot_fan(fit, frames[[name]], along = along, y = d$y)
        expect_equal(unname(pred), unname(base), label = paste(name, along))
      }
      expect_identical(veltrask_plot_fan(fit, frames[[name]], along = "x", y = d$y), along_x,
                       label = name)
      expect_silent(veltrask_plot_density(fit, frames[[name]], bandwidth = 1))
    }
    expect_silent(veltrask_plot_fan(fit, d, along = d$day))
    # The axes span the positions and the quantiles drawn.
    for (along in c("x", "day")) {
      pred <- veltrask_plot_fan(fit, d, along = along)
      if (inherits(pred, "veltrask_partial")) pred <- pred$quantiles
      usr <- graphics::par("usr")
      expect_true(usr[1] <= min(as.numeric(d[[along]])) && usr[2] >= max(as.numeric(d[[along]])))
      expect_true(usr[3] <= min(pred) && usr[4] >= max(pred))
    }
  })
  expect_error(with_null_device(veltrask_plot_fan(fit, d, along = "f")),
               "`along` must name a numeric, Date or POSIXct column")
})

test_that("density curves are labelled by row names, else by the one variable that tells them apart", {
  d <- toy_frame(60)
  fit <- toy_fit(d)
  vars <- c("x", "f")
  by_x <- data.frame(x = c(0.1, 0.25, 0.5), f = "a")
  by_f <- data.frame(x = 0.5, f = c("a", "c"))
  dated <- data.frame(day = as.Date("2024-03-01") + 0:1, f = "b")
  cases <- list(
    list(d, c(2, 5), vars, c("row 2", "row 5")),             # rows differ in both variables
    list(by_x, 1:3, vars, c("x = 0.1", "x = 0.25", "x = 0.5")),
    list(by_f, 1:2, vars, c("f = a", "f = c")),
    list(by_x[1, ], 1, vars, "row 1"),                        # a subset's row numbers stay
    list(d[c(2, 5), ], 1:2, vars, c("row 2", "row 5")),
    list(by_x[2:3, ], 1:2, vars, c("x = 0.25", "x = 0.5")),
    list(data.frame(x = 0.1, f = "a"), 1, vars, "row 1"),     # one row of two variables
    list(by_x["x"], 2, vars, "x = 0.25"),                     # the data hold one variable
    list(dated, 1:2, c("day", "f"), c("day = 2024-03-01", "day = 2024-03-02")),
    list(unname(as.matrix(d["x"])), 3, NULL, "row 3")
  )
  for (case in cases) {
    expect_identical(veltrask:::curve_labels(case[[1]], case[[2]], case[[3]]), case[[4]],
                     label = paste(case[[4]], collapse = ", "))
  }
  rownames(d) <- paste0("site_", 1:60)
  expect_identical(veltrask:::curve_labels(d, c(2, 5), vars), c("site_2", "site_5"))
  expect_identical(veltrask:::curve_labels(as.matrix(d["x"]), 3, vars), "site_3")

  # The plot draws and returns the labels of the fit's variables.
  with_null_device({
    drawn <- veltrask_plot_density(fit, by_x, bandwidth = 1)
    expect_identical(drawn$labels, c("x = 0.1", "x = 0.25", "x = 0.5"))
    expect_identical(veltrask_plot_density(fit, d, rows = 3:4, bandwidth = 1)$labels,
                     c("site_3", "site_4"))
  })
})
