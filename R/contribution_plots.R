# Plots of feature contributions (predict(type = "contribution")): a summary
# over many rows, and one row's quantiles built up feature by feature.

veltrask_plot_contributions <- function(fit, newdata, of = NULL, kind = c("beeswarm", "bar"),
                                        max_features = 12, col = NULL, main = NULL, ...,
                                        contributions = NULL) {
  model_pointer(fit, "fit")
  kind <- check_choice(kind, c("beeswarm", "bar"), "kind")
  max_features <- check_whole(max_features, "max_features", 1)
  of <- of %||% default_contribution_of(fit, kind)
  ct <- contributions %||% predict(fit, newdata, type = "contribution", of = of)
  check_contribution_array(ct, fit, "contributions")
  p <- length(fit$features)
  if (dim(ct)[1] == 0) stop_arg("`newdata` has no rows to summarise")
  values <- ct[, seq_len(p), , drop = FALSE]
  importance <- apply(abs(values), c(2, 3), mean)
  order_by <- importance[, 1]
  shown <- utils_head(order(-order_by, seq_len(p)), max_features)
  if (kind == "bar") {
    m <- t(importance[rev(shown), , drop = FALSE])
    args <- with_defaults(list(...), list(
      horiz = TRUE, beside = TRUE, las = 1, border = NA,
      col = col %||% level_colours(nrow(m)),
      xlab = sprintf("mean |contribution| (%s)", fit$response),
      main = main %||% "Feature contributions"))
    old <- graphics::par(mar = contribution_margins(colnames(m)))
    on.exit(graphics::par(old))
    do.call(graphics::barplot, c(list(height = m), args))
    graphics::legend("bottomright", legend = rev(rownames(m)), fill = rev(args$col), border = NA,
                     bty = "n", cex = 0.8)
    return(invisible(importance))
  }
  if (dim(ct)[3] != 1) {
    stop_arg(sprintf("a beeswarm shows one level or combination: give `of` one (not %d), or use `kind = \"bar\"`",
                     dim(ct)[3]))
  }
  frame <- feature_frame(fit, newdata)
  beeswarm_plot(values[, shown, 1, drop = TRUE], frame[shown], dimnames(ct)[[3]],
                fit$response, main, col, ...)
  invisible(importance)
}

# The middle level and the width between the outer levels (bars), or that
# width alone (the beeswarm); a fit of one level has only that level.
default_contribution_of <- function(fit, kind) {
  levels <- model_levels(fit)
  K <- length(levels)
  q <- function(level) paste0("q", format(level, digits = 7))
  middle <- levels[middle_level(levels)]
  if (K == 1) return(stats::setNames(q(middle), level_labels(middle)))
  width <- stats::setNames(sprintf("%s - %s", q(levels[K]), q(levels[1])),
                           sprintf("width %s - %s", level_labels(levels[K]), level_labels(levels[1])))
  if (kind == "bar") c(stats::setNames(q(middle), level_labels(middle)), width) else width
}

check_contribution_array <- function(ct, fit, arg) {
  p <- length(fit$features)
  if (!is.array(ct) || length(dim(ct)) != 3 || !dim(ct)[2] %in% (p + 1:3) || !is.numeric(ct)) {
    stop_arg(sprintf("`%s` must be an array of predict(fit, newdata, type = \"contribution\") (rows x %d x levels), not %s",
                     arg, p + 2, describe_value(ct)))
  }
}

# Left margin wide enough for the longest label.
contribution_margins <- function(labels) {
  mar <- graphics::par("mar")
  width <- max(graphics::strwidth(labels, units = "inches", cex = graphics::par("cex.axis")), 0)
  mar[2] <- max(mar[2], width / graphics::par("csi") + 1.5)
  mar
}

# One row of points per feature (the first at the top), each point a row of
# the data at its contribution, spread vertically where points crowd, and
# coloured by the feature's value from low (blue) to high (red); missing
# values are grey.
beeswarm_plot <- function(values, frame, label, response, main, col, ...) {
  values <- as.matrix(values)
  if (ncol(values) != ncol(frame)) values <- matrix(values, ncol = ncol(frame))
  m <- ncol(values)
  palette <- col %||% grDevices::hcl.colors(64, "Blue-Red 2")
  old <- graphics::par(mar = contribution_margins(names(frame)))
  on.exit(graphics::par(old))
  xlim <- range(values, finite = TRUE)
  args <- with_defaults(list(...), list(
    type = "n", yaxt = "n", ylab = "", xlab = sprintf("contribution to %s (%s)", label, response),
    main = main %||% "Feature contributions", xlim = xlim, ylim = c(0.5, m + 0.5)))
  do.call(graphics::plot, c(list(x = xlim, y = c(0.5, m + 0.5)), args))
  graphics::abline(v = 0, col = "grey60")
  graphics::axis(2, at = m:1, labels = names(frame), las = 1, tick = FALSE)
  for (j in seq_len(m)) {
    v <- values[, j]
    y <- (m + 1 - j) + swarm_offsets(v, xlim) * 0.4
    shade <- value_colours(frame[[j]], palette)
    graphics::points(v, y, pch = 16, cex = 0.5, col = shade)
  }
  graphics::mtext("feature value: low (blue) to high (red)", side = 3, line = 0.2, cex = 0.7,
                  adj = 1)
}

# Vertical offsets in [-1, 1] that fan out the points sharing a bin of x.
swarm_offsets <- function(x, xlim, bins = 80) {
  at <- findInterval(x, seq(xlim[1], xlim[2], length.out = bins + 1), all.inside = TRUE)
  rank <- stats::ave(seq_along(x), at, FUN = seq_along)
  count <- tabulate(at, bins)
  widest <- max(count, 1)
  # 0, +1, -1, +2, -2, ... within a bin, scaled by the most crowded bin.
  step <- ifelse(rank %% 2 == 0, rank / 2, -(rank - 1) / 2)
  if (widest <= 1) return(numeric(length(x)))
  step / (widest / 2)
}

value_colours <- function(v, palette) {
  r <- if (is.factor(v) || is.character(v) || is.logical(v)) as.integer(factor(v)) else as.double(v)
  out <- rep("grey70", length(r))
  ok <- !is.na(r)
  if (!any(ok)) return(out)
  scaled <- rank(r[ok], ties.method = "average")
  scaled <- if (length(unique(scaled)) > 1) (scaled - min(scaled)) / (max(scaled) - min(scaled)) else 0.5
  out[ok] <- palette[1 + floor(scaled * (length(palette) - 1))]
  out
}

veltrask_plot_breakdown <- function(fit, newdata, row = 1, max_features = 8, col = "steelblue",
                                    main = NULL, ...) {
  model_pointer(fit, "fit")
  check_features_arg(newdata, "newdata")
  n <- NROW(newdata)
  if (!is.numeric(row) || length(row) != 1 || is.na(row) || row < 1 || row > n || row != round(row)) {
    stop_arg(sprintf("`row` must be one row number between 1 and %d", n))
  }
  max_features <- check_whole(max_features, "max_features", 1)
  one <- newdata[row, , drop = FALSE]
  ct <- predict(fit, one, type = "contribution")[1, , , drop = FALSE]
  ct <- matrix(ct, dim(ct)[2], dim(ct)[3], dimnames = dimnames(ct)[2:3])
  p <- length(fit$features)
  K <- ncol(ct)
  frame <- feature_frame(fit, one)
  # The features that move some level the most come first; the rest are
  # added together.
  size <- apply(abs(ct[seq_len(p), , drop = FALSE]), 1, max)
  order_f <- order(-size, seq_len(p))
  shown <- utils_head(order_f, max_features)
  rest <- setdiff(order_f, shown)
  steps <- rbind(ct[bias_label, ], ct[shown, , drop = FALSE])
  labels <- c(bias_label, vapply(shown, function(j) feature_value_label(names(frame)[j], frame[[j]]), ""))
  if (length(rest) > 0) {
    steps <- rbind(steps, colSums(ct[rest, , drop = FALSE]))
    labels <- c(labels, sprintf("%d other feature%s", length(rest), if (length(rest) > 1) "s" else ""))
  }
  # Where the row's raw quantiles crossed, putting them in order is a step
  # too, and so are the fit's calibration and the move onto its support.
  if (any(ct[ordering_label, ] != 0)) {
    steps <- rbind(steps, ct[ordering_label, ])
    labels <- c(labels, "ordering of crossing levels")
  }
  if (calibration_label %in% rownames(ct)) {
    steps <- rbind(steps, ct[calibration_label, ])
    labels <- c(labels, "calibration")
  }
  if (support_label %in% rownames(ct)) {
    steps <- rbind(steps, ct[support_label, ])
    labels <- c(labels, "onto the support")
  }
  level_path <- apply(steps, 2, cumsum)
  level_path <- matrix(level_path, nrow(steps))
  labels <- c(labels, "prediction")
  level_path <- rbind(level_path, level_path[nrow(level_path), ])
  m <- nrow(level_path)
  y <- m:1
  old <- graphics::par(mar = contribution_margins(labels) + c(0, 0, 0, 3))
  on.exit(graphics::par(old))
  xlim <- range(level_path, finite = TRUE)
  args <- with_defaults(list(...), list(
    type = "n", yaxt = "n", ylab = "", xlab = fit$response, xlim = xlim, ylim = c(0.5, m + 0.5),
    main = main %||% sprintf("Quantiles of row %s, feature by feature", row_labels(newdata)[row] %||% row)))
  do.call(graphics::plot, c(list(x = xlim, y = c(0.5, m + 0.5)), args))
  graphics::axis(2, at = y, labels = labels, las = 1, tick = FALSE)
  bands <- K %/% 2
  for (s in seq_len(m)) {
    for (i in seq_len(bands)) {
      shade <- grDevices::adjustcolor(col, alpha.f = 0.15 + 0.5 * i / max(bands, 1))
      graphics::rect(level_path[s, i], y[s] - 0.3, level_path[s, K + 1 - i], y[s] + 0.3,
                     col = shade, border = NA)
    }
  }
  # Each level's path from the bias to the prediction: down through a step,
  # across to where the next one puts it.
  for (k in seq_len(K)) {
    graphics::lines(rep(level_path[, k], each = 2), c(rbind(y + 0.3, y - 0.3)),
                    col = grDevices::adjustcolor("grey20", alpha.f = 0.5), lwd = 0.7)
  }
  median <- which(abs(model_levels(fit) - 0.5) < 1e-6)
  if (length(median) == 1) {
    dark <- grDevices::adjustcolor(col, red.f = 0.5, green.f = 0.5, blue.f = 0.5)
    graphics::segments(level_path[, median], y - 0.3, level_path[, median], y + 0.3, col = dark,
                       lwd = 2)
  }
  # How much each step widened the outer interval.
  if (K > 1) {
    change <- c(NA, diff(level_path[, K] - level_path[, 1]))
    change[m] <- NA
    text <- ifelse(is.na(change), "", sprintf("%+.3g", change))
    text[1] <- sprintf("%.3g", level_path[1, K] - level_path[1, 1])
    text[m] <- sprintf("%.3g", level_path[m, K] - level_path[m, 1])
    graphics::axis(4, at = y, labels = text, las = 1, tick = FALSE, cex.axis = 0.75)
    graphics::mtext(sprintf("width %s - %s", colnames(ct)[K], colnames(ct)[1]), side = 3,
                    line = 0.2, adj = 1, cex = 0.7)
  }
  invisible(list(steps = stats::setNames(as.data.frame(level_path), colnames(ct)),
                 labels = labels))
}

# "carat = 0.7": a feature's value for the row shown.
feature_value_label <- function(name, v) {
  text <- if (is.na(v[1])) "NA"
          else if (is.numeric(v) && !inherits(v, c("Date", "POSIXt", "difftime"))) format(v[1], digits = 4)
          else trimws(format(v[1]))
  paste(name, "=", text)
}
