# Partial dependence for every level: the rows of `data` with one feature set
# to each value of a grid in turn, their predicted quantiles averaged level
# by level; and, for a sample of rows, each row's own curves (individual
# conditional expectation).

veltrask_partial <- function(fit, data, feature, grid = NULL, n_grid = 20, ice = 0,
                             calibrated = TRUE, threads = NULL) {
  model_pointer(fit, "fit")
  if (!is.data.frame(data) && !is.matrix(data)) {
    stop_arg(sprintf("`data` must be a data frame or a matrix, not %s", describe_value(data)))
  }
  # A plain data frame, so that setting a column copies nothing it should
  # not (a data.table is modified in place).
  if (is.data.frame(data)) data <- as.data.frame(data)
  n <- nrow(data)
  if (n == 0) stop_arg("`data` must have at least one row")
  columns <- colnames(data)
  if (!is.character(feature) || length(feature) != 1 || is.na(feature) || !feature %in% columns) {
    stop_arg(sprintf("`feature` must name one column of `data`%s, not %s",
                     if (!is.null(fit$terms)) " (a variable of the fit's formula)" else "",
                     describe_value(feature)))
  }
  used <- fit$predictor_variables %||% fit$features
  if (!feature %in% used) {
    stop_arg(sprintf("`feature` names `%s`, which the fit does not use; its %s %s", feature,
                     if (!is.null(fit$terms)) "variables are" else "features are",
                     feature_list(used)))
  }
  n_grid <- check_whole(n_grid, "n_grid", 2, 10000)
  ice <- check_whole(ice, "ice", 0, n)
  calibrated <- check_flag(calibrated, "calibrated")
  values <- if (is.data.frame(data)) data[[feature]] else data[, feature]
  grid <- partial_grid(values, grid, n_grid, feature)
  # The rows whose own curves are kept, drawn first (repeatable under set.seed()).
  ice_rows <- if (ice > 0) sort(sample.int(n, ice)) else integer(0)
  local_threads(threads)
  quantiles <- NULL
  curves <- if (ice > 0) array(NA_real_, c(ice, length(grid), length(fit$targets)))
  for (g in seq_along(grid)) {
    moved <- data
    if (is.data.frame(moved)) moved[[feature]] <- rep(grid[g], n) else moved[, feature] <- grid[g]
    q <- predict(fit, moved, calibrated = calibrated)
    if (is.null(quantiles)) {
      quantiles <- matrix(NA_real_, length(grid), ncol(q), dimnames = list(NULL, colnames(q)))
    }
    quantiles[g, ] <- colMeans(q)
    if (ice > 0) curves[, g, ] <- q[ice_rows, , drop = FALSE]
  }
  if (ice > 0) dimnames(curves) <- list(row_labels(data)[ice_rows], NULL, colnames(quantiles))
  structure(list(feature = feature, grid = grid, quantiles = quantiles, ice = curves,
                 ice_rows = ice_rows, n_rows = n, response = fit$response,
                 levels = model_levels(fit), calibrated = calibrated && !is.null(fit$calibration)),
            class = "veltrask_partial")
}

# The values a feature is set to: those given (checked against the column's
# kind), every level of a categorical column, or `n_grid` evenly spaced
# numbers from the column's 1st to its 99th percentile.
partial_grid <- function(values, grid, n_grid, feature) {
  categorical <- is.factor(values) || is.character(values) || is.logical(values)
  if (!is.null(grid)) {
    if (length(grid) == 0 || anyNA(grid)) {
      stop_arg(sprintf("`grid` must hold values of `%s` without NA, not %s", feature, describe_value(grid)))
    }
    if (categorical) {
      known <- if (is.factor(values)) levels(values) else if (is.logical(values)) c("FALSE", "TRUE")
               else unique(values)
      unknown <- setdiff(as.character(grid), known)
      if (length(unknown) > 0) {
        stop_arg(sprintf("`grid` holds %s, which %s not a value of `%s`", paste0("\"", unknown, "\"", collapse = ", "),
                         if (length(unknown) > 1) "are" else "is", feature))
      }
      return(cast_like(unique(as.character(grid)), values))
    }
    if (!is.numeric(grid) && !inherits(grid, c("Date", "POSIXct"))) {
      stop_arg(sprintf("`grid` must be numeric for the numeric `%s`, not %s", feature, describe_value(grid)))
    }
    return(sort(unique(grid)))
  }
  if (categorical) {
    levels <- if (is.factor(values)) levels(values) else if (is.logical(values)) c("FALSE", "TRUE")
              else sort(unique(values[!is.na(values)]), method = "radix")
    if (length(levels) == 0) stop_arg(sprintf("`%s` has no value to vary", feature))
    return(cast_like(levels, values))
  }
  if (!is.numeric(values) && !inherits(values, c("Date", "POSIXct"))) {
    stop_arg(sprintf("`%s` must be a numeric, Date, POSIXct, factor, character or logical column, not %s",
                     feature, describe_value(values)))
  }
  span <- stats::quantile(as.double(values), c(0.01, 0.99), na.rm = TRUE, names = FALSE, type = 1)
  if (anyNA(span)) stop_arg(sprintf("`%s` has no value to vary", feature))
  grid <- unique(seq(span[1], span[2], length.out = n_grid))
  distinct <- sort(unique(as.double(values[!is.na(values)])))
  if (length(distinct) <= n_grid) grid <- distinct[distinct >= span[1] & distinct <= span[2]]
  if (inherits(values, "Date")) grid <- as.Date(grid, origin = "1970-01-01")
  if (inherits(values, "POSIXct")) grid <- as.POSIXct(grid, origin = "1970-01-01", tz = attr(values, "tzone") %||% "")
  if (is.integer(values) && all(grid == round(grid))) grid <- as.integer(grid)
  grid
}

# Levels as a vector of the column's own kind.
cast_like <- function(levels, values) {
  if (is.ordered(values)) return(factor(levels, levels = levels(values), ordered = TRUE))
  if (is.factor(values)) return(factor(levels, levels = levels(values)))
  if (is.logical(values)) return(as.logical(levels))
  levels
}

print.veltrask_partial <- function(x, ...) {
  cat(sprintf("veltrask partial dependence of %s on `%s`: %d values, averaged over %d rows%s\n",
              x$response, x$feature, length(x$grid), x$n_rows,
              if (length(x$ice_rows) > 0) sprintf(", with the curves of %d rows", length(x$ice_rows)) else ""))
  shown <- data.frame(value = if (is.factor(x$grid)) as.character(x$grid) else x$grid,
                      signif(x$quantiles, 4), check.names = FALSE)
  print(shown[seq_len(min(10, nrow(shown))), , drop = FALSE], row.names = FALSE)
  if (nrow(shown) > 10) cat("...", nrow(shown) - 10, "more values\n")
  invisible(x)
}

plot.veltrask_partial <- function(x, ice_level = NULL, col = "steelblue", xlab = NULL, ylab = NULL,
                                  main = NULL, ...) {
  q <- x$quantiles
  k <- ncol(q)
  middle <- middle_level(x$levels)
  ice_level <- if (is.null(ice_level)) middle else {
    fitted_level_index(check_number(ice_level, "ice_level", 0, 1), x$levels, format(ice_level))
  }
  categorical <- !is.numeric(x$grid) && !inherits(x$grid, c("Date", "POSIXct"))
  ice <- if (!is.null(x$ice)) matrix(x$ice[, , ice_level], dim(x$ice)[1])
  ylim <- range(c(q, ice), finite = TRUE)
  main <- main %||% sprintf("Partial dependence on %s", x$feature)
  position <- if (categorical) seq_along(x$grid) else x$grid
  args <- with_defaults(list(...), list(type = "n", xlab = xlab %||% x$feature,
                                        ylab = ylab %||% x$response, main = main, ylim = ylim))
  if (categorical) {
    args$xaxt <- "n"
    args$xlim <- c(0.5, length(x$grid) + 0.5)
    do.call(graphics::plot, c(list(x = range(position), y = ylim), args))
    graphics::axis(1, at = position, labels = as.character(x$grid))
  } else {
    do.call(graphics::plot, c(list(x = range(position), y = ylim), args))
  }
  if (!is.null(ice)) {
    for (i in seq_len(nrow(ice))) {
      graphics::lines(position, ice[i, ], col = grDevices::adjustcolor("grey40", alpha.f = 0.5),
                      lwd = 0.7)
    }
  }
  draw_fan(position, q, col, steps = categorical, median = which(abs(x$levels - 0.5) < 1e-6))
  label <- if (k > 1) sprintf("bands: %s to %s, averaged over %d rows", colnames(q)[1], colnames(q)[k], x$n_rows)
           else sprintf("%s, averaged over %d rows", colnames(q)[1], x$n_rows)
  if (!is.null(ice)) label <- c(label, sprintf("grey: %s of %d single rows", colnames(q)[ice_level], nrow(ice)))
  graphics::legend("topleft", bty = "n", cex = 0.8, legend = label)
  invisible(x)
}

# The level nearest 0.5 (the median when it is fitted).
middle_level <- function(levels) match_level(0.5, levels)

# Nested bands between symmetric levels of `q` (a row per position) and the
# line of column `median` (none when empty): as polygons along a numeric
# axis, as boxes at categories.
draw_fan <- function(position, q, col, steps = FALSE, median = integer(0)) {
  k <- ncol(q)
  bands <- k %/% 2
  for (i in seq_len(bands)) {
    shade <- grDevices::adjustcolor(col, alpha.f = 0.15 + 0.5 * i / max(bands, 1))
    if (steps) {
      graphics::rect(position - 0.3, q[, i], position + 0.3, q[, k + 1 - i], col = shade, border = NA)
    } else {
      graphics::polygon(c(position, rev(position)), c(q[, i], rev(q[, k + 1 - i])), col = shade,
                        border = NA)
    }
  }
  m <- median
  if (length(m) == 1) {
    if (steps) {
      graphics::segments(position - 0.3, q[, m], position + 0.3, q[, m], col = col, lwd = 2)
    } else {
      graphics::lines(position, q[, m], col = col, lwd = 2)
    }
  }
}
