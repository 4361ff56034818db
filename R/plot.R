plot.veltrask <- function(x, ...) {
  loss <- x$loss
  k <- nrow(loss)
  cols <- level_colours(k)
  what <- if (x$n_valid > 0) "validation" else "training"
  if (ncol(loss) == 0) {
    graphics::plot.new()
    graphics::title(main = "Loss history", sub = "the model has no trees")
    return(invisible(x))
  }
  graphics::matplot(seq_len(ncol(loss)), t(loss), type = "l", lty = 1, col = cols,
                    xlab = "trees", ylab = paste("mean pinball loss,", what, "rows"),
                    main = "Loss history by quantile level", ...)
  graphics::legend("topright", legend = rownames(loss), col = cols, lty = 1, bty = "n",
                   cex = 0.8, ncol = if (k > 6) 2 else 1)
  invisible(x)
}

level_colours <- function(k) grDevices::hcl.colors(k, "Dark 3")

veltrask_plot_fan <- function(fit, newdata, along = NULL, y = NULL, col = "steelblue",
                              xlab = NULL, ylab = NULL, main = "Predicted quantiles", ...) {
  pred <- predict(fit, newdata, type = "quantile", monotone = TRUE)
  n <- nrow(pred)
  k <- ncol(pred)
  if (is.null(along)) {
    position <- seq_len(n)
    xlab <- xlab %||% "row"
  } else if (is.character(along) && length(along) == 1) {
    if (!along %in% colnames(newdata)) stop_arg(sprintf("`along` names no column of `newdata`: \"%s\"", along))
    position <- newdata[, along]
    if (!is.numeric(position)) stop_arg(sprintf("`along` must name a numeric column; `%s` is not", along))
    xlab <- xlab %||% along
  } else if (is.numeric(along) && length(along) == n) {
    position <- along
    xlab <- xlab %||% "along"
  } else {
    stop_arg(sprintf("`along` must be NULL, a column name of `newdata` or a numeric vector of %d values", n))
  }
  if (!is.null(y) && (!is.numeric(y) || length(y) != n)) {
    stop_arg(sprintf("`y` must be NULL or a numeric vector of %d values (one per row of `newdata`)", n))
  }
  keep <- which(!is.na(position))
  keep <- keep[order(position[keep])]
  px <- position[keep]
  q <- pred[keep, , drop = FALSE]
  ylim <- range(c(q, y[keep]), finite = TRUE)
  graphics::plot(range(px), ylim, type = "n", xlab = xlab, ylab = ylab %||% fit$response,
                 main = main, ...)
  bands <- k %/% 2
  for (i in seq_len(bands)) {
    shade <- grDevices::adjustcolor(col, alpha.f = 0.15 + 0.5 * i / max(bands, 1))
    graphics::polygon(c(px, rev(px)), c(q[, i], rev(q[, k + 1 - i])), col = shade, border = NA)
  }
  if (k %% 2 == 1) graphics::lines(px, q[, (k + 1) / 2], col = col, lwd = 2)
  if (!is.null(y)) graphics::points(px, y[keep], pch = 20, cex = 0.6)
  graphics::legend("topleft", bty = "n", cex = 0.8,
                   legend = if (bands > 0) sprintf("bands: %s to %s", colnames(pred)[1], colnames(pred)[k])
                            else colnames(pred)[1])
  invisible(pred)
}

veltrask_plot_density <- function(fit, newdata, rows = NULL, y = NULL, bandwidth = NULL,
                                  xlab = NULL, main = "Predicted conditional densities", ...) {
  n <- NROW(newdata)
  if (is.null(rows)) rows <- seq_len(min(n, 4))
  if (!is.numeric(rows) || length(rows) == 0 || anyNA(rows) || any(rows < 1 | rows > n) ||
      any(rows != round(rows))) {
    stop_arg(sprintf("`rows` must be row numbers between 1 and %d", n))
  }
  chosen <- newdata[rows, , drop = FALSE]
  q <- predict(fit, chosen, type = "quantile", monotone = TRUE)
  h <- bandwidth %||% fit$bandwidth
  if (is.null(y)) {
    if (is.null(h)) {
      stop_arg("`bandwidth` is required: this fit has no cross-validated bandwidth")
    }
    h <- check_number(h, "bandwidth", 0, Inf, min_open = TRUE)
    span <- range(q, finite = TRUE)
    y <- seq(span[1] - 4 * h, span[2] + 4 * h, length.out = 300)
  }
  dens <- predict(fit, chosen, type = "density", y = y, bandwidth = h)
  cols <- level_colours(length(rows))
  graphics::matplot(y, t(dens), type = "l", lty = 1, lwd = 2, col = cols,
                    xlab = xlab %||% fit$response, ylab = "density", main = main, ...)
  labels <- paste("row", rownames(dens) %||% rows)
  graphics::legend("topright", legend = labels, col = cols, lty = 1, lwd = 2, bty = "n", cex = 0.8)
  invisible(list(y = y, density = dens))
}
