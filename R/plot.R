# Plots. Graphical arguments the user passes in `...` win over the defaults
# set here (a title, labels, colours, line types).

plot.veltrask <- function(x, ...) {
  loss <- x$loss
  k <- nrow(loss)
  what <- loss_rows(x)
  if (ncol(loss) == 0) {
    graphics::plot.new()
    graphics::title(main = "Loss history", sub = "the model has no trees")
    return(invisible(x))
  }
  args <- with_defaults(list(...), list(
    type = "l", lty = 1, col = level_colours(k), xlab = "trees",
    ylab = paste("mean pinball loss,", what, "rows"), main = "Loss history by quantile level"))
  do.call(graphics::matplot, c(list(seq_len(ncol(loss)), t(loss)), args))
  graphics::legend("topright", legend = rownames(loss), col = args$col, lty = args$lty, bty = "n",
                   cex = 0.8, ncol = if (k > 6) 2 else 1)
  invisible(x)
}

plot.veltrask_cv <- function(x, ...) {
  curve <- x$curve
  if (length(curve) == 0) {
    graphics::plot.new()
    graphics::title(main = "Cross-validation score", sub = "no round scores were kept")
    return(invisible(x))
  }
  args <- with_defaults(list(...), list(
    type = "l", xlab = "trees", ylab = x$curve_label,
    main = sprintf("Cross-validation score (%d folds)", length(unique(x$folds)))))
  do.call(graphics::plot, c(list(seq_along(curve), curve), args))
  if (x$n_trees > 0) graphics::abline(v = x$n_trees, lty = 2, col = "grey40")
  invisible(x)
}

# The user's arguments, completed by the defaults they did not override.
with_defaults <- function(given, defaults) {
  c(given, defaults[setdiff(names(defaults), names(given))])
}

level_colours <- function(k) grDevices::hcl.colors(k, "Dark 3")

veltrask_plot_fan <- function(fit, newdata, along = NULL, y = NULL, col = "steelblue",
                              xlab = NULL, ylab = NULL, main = "Predicted quantiles", ...) {
  n <- NROW(newdata)
  if (is.null(along)) {
    position <- seq_len(n)
    xlab <- xlab %||% "row"
  } else if (is.character(along) && length(along) == 1) {
    if (!along %in% colnames(newdata)) stop_arg(sprintf("`along` names no column of `newdata`: \"%s\"", along))
    # [[ ]] gives the column itself for data frames, tibbles and data.tables.
    position <- if (is.data.frame(newdata)) newdata[[along]] else newdata[, along]
    if (!is_axis_values(position)) {
      stop_arg(sprintf("`along` must name a numeric, Date or POSIXct column; `%s` is not", along))
    }
    xlab <- xlab %||% along
  } else if (is_axis_values(along) && length(along) == n) {
    position <- along
    xlab <- xlab %||% "along"
  } else {
    stop_arg(sprintf("`along` must be NULL, a column name of `newdata` or a numeric, Date or POSIXct vector of %d values", n))
  }
  if (!is.null(y) && (!is.numeric(y) || length(y) != n)) {
    stop_arg(sprintf("`y` must be NULL or a numeric vector of %d values (one per row of `newdata`)", n))
  }
  keep <- which(!is.na(position))
  keep <- keep[order(position[keep])]
  px <- position[keep]
  # Along one of several features, each row's quantiles also move with the
  # others: sorted by that feature they zigzag. The fan is then the partial
  # dependence on it, the rows' quantiles averaged at each of its values.
  used <- fit$predictor_variables %||% fit$features
  partial <- is.character(along) && along %in% used && length(setdiff(used, along)) > 0
  drawn <- if (partial) {
    grid <- unique(seq(min(px), max(px), length.out = 50))
    if (inherits(px, "Date")) grid <- as.Date(grid, origin = "1970-01-01")
    if (inherits(px, "POSIXct")) grid <- as.POSIXct(grid, origin = "1970-01-01", tz = attr(px, "tzone") %||% "")
    veltrask_partial(fit, newdata, along, grid = grid)
  } else {
    predict(fit, newdata, type = "quantile", monotone = TRUE)
  }
  q <- if (partial) drawn$quantiles else drawn[keep, , drop = FALSE]
  at <- if (partial) drawn$grid else px
  k <- ncol(q)
  ylim <- range(c(q, y[keep]), finite = TRUE)
  # Plotting the dates themselves (not their numbers) puts dates on the axis.
  args <- with_defaults(list(...), list(type = "n", xlab = xlab, ylab = ylab %||% fit$response,
                                        main = main, ylim = ylim))
  do.call(graphics::plot, c(list(x = range(px), y = ylim), args))
  # The median line, when the median is a fitted level.
  draw_fan(at, q, col, median = which(abs(fit$targets - 0.5) < 1e-6))
  if (!is.null(y)) graphics::points(px, y[keep], pch = 20, cex = 0.6)
  bands <- if (k > 1) sprintf("bands: %s to %s", colnames(q)[1], colnames(q)[k]) else colnames(q)[1]
  graphics::legend("topleft", bty = "n", cex = 0.8,
                   legend = if (partial) c(bands, sprintf("partial dependence: averaged over the %d rows", NROW(newdata)))
                            else bands)
  invisible(drawn)
}

is_axis_values <- function(v) is.numeric(v) || inherits(v, c("Date", "POSIXct"))

veltrask_plot_density <- function(fit, newdata, rows = NULL, y = NULL, bandwidth = NULL,
                                  xlab = NULL, main = "Predicted conditional densities", ...,
                                  smooth = NULL) {
  n <- NROW(newdata)
  if (is.null(rows)) rows <- seq_len(min(n, 4))
  if (!is.numeric(rows) || length(rows) == 0 || anyNA(rows) || any(rows < 1 | rows > n) ||
      any(rows != round(rows))) {
    stop_arg(sprintf("`rows` must be row numbers between 1 and %d", n))
  }
  chosen <- newdata[rows, , drop = FALSE]
  h <- if (!is.null(bandwidth)) check_number(bandwidth, "bandwidth", 0, Inf, min_open = TRUE)
  # A calibration describes the unsmoothed distribution.
  unsmoothed <- is.null(h) && check_smooth(smooth) == 0
  if (is.null(y)) {
    # From the 0.5% to the 99.5% quantile of the rows shown (finite ones: a
    # calibration on few rows leaves the extreme levels infinite).
    ends <- suppressWarnings(predict(fit, chosen, type = "quantile", quantiles = c(0.005, 0.995),
                                     bandwidth = h, smooth = smooth, calibrated = unsmoothed))
    if (!all(is.finite(ends))) ends <- predict(fit, chosen)
    span <- range(ends, finite = TRUE)
    y <- seq(span[1], span[2], length.out = 400)
  }
  support <- fit_support(fit)
  if (!is.null(support)) {
    labels <- curve_labels(newdata, rows, fit$predictor_variables %||% fit$features)
    return(invisible(plot_masses(fit, chosen, y, support, labels, xlab %||% fit$response, main, ...)))
  }
  dens <- predict(fit, chosen, type = "density", y = y, bandwidth = h, smooth = smooth,
                  calibrated = unsmoothed)
  args <- with_defaults(list(...), list(type = "l", lty = 1, lwd = 2,
                                        col = level_colours(length(rows)),
                                        xlab = xlab %||% fit$response, ylab = "density",
                                        main = main))
  do.call(graphics::matplot, c(list(y, t(dens)), args))
  labels <- curve_labels(newdata, rows, fit$predictor_variables %||% fit$features)
  graphics::legend("topright", legend = labels, col = args$col, lty = args$lty, lwd = args$lwd,
                   bty = "n", cex = 0.8)
  invisible(list(y = y, density = dens, labels = labels))
}

# A curve's label: the row's name when the data have real ones; else, when the
# rows drawn differ in one of the fit's variables only (or the data hold one),
# that variable's value ("times = 10"), which is what tells the curves apart;
# else the row number ("row 5"). The numbers a subset keeps as row names are
# row numbers too: shown bare, "10" would read as a value of the data.
curve_labels <- function(newdata, rows, variables = NULL) {
  named <- if (is.data.frame(newdata)) .row_names_info(newdata) > 0 else !is.null(rownames(newdata))
  numbers <- rows
  if (named) {
    names <- rownames(newdata)[rows]
    if (!all(grepl("^[0-9]+$", names))) return(names)
    numbers <- names
  }
  present <- intersect(variables, colnames(newdata))
  values <- lapply(present, function(v) if (is.data.frame(newdata)) newdata[[v]][rows] else newdata[rows, v])
  varies <- vapply(values, function(v) length(unique(v)) > 1, TRUE)
  shown <- if (sum(varies) == 1) which(varies) else if (length(present) == 1) 1L else integer(0)
  if (length(shown) == 0) return(paste("row", numbers))
  v <- values[[shown]]
  text <- if (inherits(v, c("Date", "POSIXt", "difftime"))) {
    trimws(format(v))
  } else if (is.numeric(v)) {
    # One at a time: format() of a vector shares its decimals among them.
    vapply(v, function(e) format(e, digits = 4), "")
  } else {
    as.character(v)
  }
  paste(present[shown], "=", text)
}

# The distributions of a fit with point masses: each support point's
# probability as a spike (the rows side by side around it) and, for atoms
# within a continuous response, the density of the continuous part as lines.
# `y` is the grid of the continuous part; the spikes stand at the support
# points within its range.
plot_masses <- function(fit, chosen, y, support, labels, xlab, main, ...) {
  k <- nrow(chosen)
  span <- range(y)
  points <- switch(support$type,
    integer = seq(max(ceiling(span[1]), support$lower), max(floor(span[2]), support$lower)),
    points = support$points[support$points >= span[1] & support$points <= span[2]],
    atoms = support$atoms[support$atoms >= span[1] & support$atoms <= span[2]])
  mass <- predict(fit, chosen, type = "mass", y = points)
  dens <- if (support$type == "atoms") predict(fit, chosen, type = "density", y = y)
  defaults <- list(col = level_colours(k), lwd = 2, lty = 1, xlab = xlab,
                   ylab = if (is.null(dens)) "probability" else "density; spikes: probability",
                   main = main)
  args <- with_defaults(list(...), defaults)
  top <- max(c(mass, dens, 0), na.rm = TRUE)
  xlim <- range(c(points, if (!is.null(dens)) y), finite = TRUE)
  # Spikes of the rows side by side: within the step between support points,
  # or, for atoms over a density, a hair apart on the axis.
  gap <- if (is.null(dens) && length(points) > 1) min(diff(points)) else diff(xlim) / 50
  offset <- (seq_len(k) - (k + 1) / 2) * 0.6 * gap / max(k, 2)
  col <- rep_len(args$col, k)
  plot_args <- args[setdiff(names(args), c("col", "lwd", "lty"))]
  do.call(graphics::plot, c(list(x = xlim, y = c(0, top), type = "n"), plot_args))
  for (r in seq_len(k)) {
    if (!is.null(dens)) graphics::lines(y, dens[r, ], col = col[r], lwd = args$lwd, lty = args$lty)
    graphics::segments(points + offset[r], 0, points + offset[r], mass[r, ], col = col[r],
                       lwd = args$lwd * 1.5)
    # A dot tops an atom's spike, which a steep density could hide.
    if (!is.null(dens)) graphics::points(points + offset[r], mass[r, ], col = col[r], pch = 19)
  }
  graphics::legend("topright", legend = labels, col = col, lwd = args$lwd, bty = "n", cex = 0.8)
  list(y = if (!is.null(dens)) y, density = dens, points = points, mass = mass, labels = labels)
}
