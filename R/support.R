# Where the predicted distribution puts point masses. A fit keeps a support
# record (`fit$support`), chosen from the training responses when it is made:
#   list(type = "continuous")                 no masses: the distribution of
#                                             R/distribution.R as it is
#   list(type = "integer", lower = 0 | -Inf)  every whole number (from `lower`
#                                             on), all mass on them
#   list(type = "points", points = v)         the finitely many values v
#   list(type = "atoms", atoms = v, floor, ceiling, tolerance, share)
#                                             masses at v within a continuous
#                                             response; `floor` when the lowest
#                                             atom is the least value the
#                                             response takes, `ceiling` likewise
# and `detected`, whether it was found in the data or declared. The masses
# come from the continuous distribution itself: each support point takes the
# probability of its cell (src/select/discrete_distribution.h). Fits made
# before supports existed have no record and are continuous.

# A response is taken as a count when its values are whole numbers, they
# repeat (at most one distinct value per 4 rows) and the central 80 % of them
# spans at most this many units: a step of one is then at least 1 % of that
# range, coarse enough for the steps to matter. Prices rounded to whole units,
# which tie too, span far more.
count_max_span <- 100

# A value at either end of the response (the least or greatest) holding at
# least this share of the training rows is a point mass of a continuous
# response (exact zeros of rainfall or sales; a censoring limit).
atom_min_share <- 0.1

# An atom's cell reaches this share of each row's spread (q_K - q_1) to
# either side: boosted quantiles approach an atom a little at every tree and
# stop near it, not on it.
atom_share <- 0.02

# The fewest training rows a support is detected from.
support_min_rows <- 20

# The widest range of whole numbers a declared integer support may cover: the
# CRPS steps through every one between a row's end quantiles.
max_integer_span <- 1e6

# The support a fit's distribution uses, from the `support` argument and the
# training responses `y` (this process's own, which the checks of a declared
# support read) and `facts` about all of them (support_facts()).
resolve_support <- function(support, y, facts = support_facts(y)) {
  if (is.character(support)) {
    choice <- check_choice(support, c("auto", "continuous", "integer"), "support")
    if (choice == "continuous") return(list(type = "continuous", detected = FALSE))
    if (choice == "auto") return(detect_support(facts))
    if (any(y != round(y))) {
      bad <- y[y != round(y)][1]
      stop_arg(sprintf("`support = \"integer\"` needs whole-number responses; `y` holds %s",
                       format(bad, digits = 15)))
    }
    span <- fact(facts$high) - fact(facts$low)
    if (span > max_integer_span) {
      stop_arg(sprintf("`support = \"integer\"` on a response spanning %s whole numbers (more than %s): at that scale a step of one does not matter; use `support = \"continuous\"`",
                       format(span, big.mark = ","), format(max_integer_span, big.mark = ",", scientific = FALSE)))
    }
    return(integer_support(facts, detected = FALSE))
  }
  if (is.list(support) && !is.data.frame(support)) return(declared_atoms(support, facts))
  if (!is.numeric(support) || !is.null(dim(support)) || length(support) == 0 || anyNA(support) ||
      any(!is.finite(support))) {
    stop_arg(sprintf("`support` must be \"auto\", \"continuous\", \"integer\", a numeric vector of the values the response takes, or list(atoms = ) of point masses within a continuous response; not %s",
                     describe_value(support)))
  }
  points <- sort(unique(as.double(support)))
  off <- !y %in% points
  if (any(off)) {
    stop_arg(sprintf("`support` must hold every training response value; it lacks %s%s",
                     format(y[off][1], digits = 15),
                     if (sum(off) > 1) sprintf(" (and %d more rows)", sum(off) - 1) else ""))
  }
  list(type = "points", points = points, detected = FALSE)
}

# What the rules above read of the responses: their number, least and
# greatest value, and (as functions, computed only when a rule gets to them)
# whether all are whole numbers, their 10 % and 90 % quantiles, how many
# distinct values they take, the shares at the least and greatest value and
# their robust scale. A fit over several processes gives the same facts of
# the responses of all of them (R/mpi.R).
support_facts <- function(y) {
  list(n = length(y), low = if (length(y)) min(y) else Inf, high = if (length(y)) max(y) else -Inf,
       whole = function() all(y == round(y)),
       central = function() stats::quantile(y, c(0.1, 0.9), names = FALSE),
       n_unique = function() length(unique(y)),
       at_low = function() mean(y == min(y)), at_high = function() mean(y == max(y)),
       scale = function() robust_scale(y))
}

fact <- function(f) if (is.function(f)) f() else f

declared_atoms <- function(support, facts) {
  atoms <- support$atoms
  if (!identical(names(support), "atoms") || !is.numeric(atoms) || length(atoms) == 0 ||
      any(!is.finite(atoms))) {
    stop_arg("`support` as a list must be list(atoms = v): a numeric vector of finite values that carry point masses")
  }
  atom_support(sort(unique(as.double(atoms))), facts, detected = FALSE)
}

integer_support <- function(facts, detected) {
  list(type = "integer", lower = if (facts$low >= 0) 0 else -Inf, detected = detected)
}

# Atoms within a continuous response. The tolerance is what single precision
# leaves of a quantile fitted at an atom, on the response's scale.
atom_support <- function(atoms, facts, detected) {
  list(type = "atoms", atoms = atoms, floor = atoms[1] <= facts$low,
       ceiling = atoms[length(atoms)] >= facts$high,
       tolerance = 1e-6 * (max(abs(atoms)) + fact(facts$scale)), share = atom_share,
       detected = detected)
}

# The support found in the responses (a vector, or their facts).
detect_support <- function(facts) {
  if (is.numeric(facts)) facts <- support_facts(facts)
  n <- facts$n
  continuous <- list(type = "continuous", detected = TRUE)
  if (n < support_min_rows || facts$low == facts$high) return(continuous)
  if (fact(facts$whole)) {
    central <- fact(facts$central)
    if (central[2] - central[1] <= count_max_span && fact(facts$n_unique) <= n / 4) {
      return(integer_support(facts, detected = TRUE))
    }
  }
  ends <- c(facts$low, facts$high)
  heavy <- c(fact(facts$at_low), fact(facts$at_high)) >= atom_min_share
  if (!any(heavy)) return(continuous)
  atom_support(unique(ends[heavy]), facts, detected = TRUE)
}

# The support record of a fit, or NULL for a continuous one (and for fits
# saved before supports existed).
fit_support <- function(object) {
  support <- object$support
  if (is.null(support) || identical(support$type, "continuous")) NULL else support
}

# The support as the native routine reads it: kind, origin, spacing, whether
# the lattice starts at its origin, floor, ceiling, tolerance, share, the
# levels the atoms' spread is taken at (NaN: the curve's ends), points.
native_support <- function(support) {
  spread <- support$spread %||% c(NaN, NaN)
  switch(support$type,
    integer = c(0, if (is.finite(support$lower)) support$lower else 0, 1, is.finite(support$lower),
                0, 0, 0, 0, spread),
    points = c(1, 0, 1, 0, 0, 0, 0, 0, spread, support$points),
    atoms = c(2, 0, 1, 0, support$floor, support$ceiling, support$tolerance,
              support$share %||% atom_share, spread, support$atoms))
}

# The support of a curve whose levels reach beyond the fitted levels `grid`
# (a calibrated one): its atoms keep cells as wide as the fitted levels'
# spread makes them.
spread_support <- function(support, grid) {
  if (!is.null(support) && identical(support$type, "atoms")) support$spread <- range(grid)
  support
}

# A support given to a score: NULL for none, or "integer" / "continuous" /
# points / list(atoms =), read as a fit would declare it, with the observed
# responses standing in for the training ones when a bound is needed.
score_support <- function(support, y) {
  if (is.null(support) || identical(support, "continuous")) return(NULL)
  if (identical(support, "integer")) {
    return(list(type = "integer", lower = if (min(y) >= 0) 0 else -Inf, detected = FALSE))
  }
  if (is.list(support) && !is.null(support$type)) {
    return(if (identical(support$type, "continuous")) NULL else support)
  }
  if (is.list(support)) return(declared_atoms(support, support_facts(y)))
  if (!is.numeric(support) || length(support) == 0 || any(!is.finite(support))) {
    stop_arg(sprintf("`support` must be NULL, \"continuous\", \"integer\", a numeric vector of support points or list(atoms = ), not %s",
                     describe_value(support)))
  }
  list(type = "points", points = sort(unique(as.double(support))), detected = FALSE)
}

# Quantiles on a support do not tell the distribution they come from, so
# predict() returns them as a matrix of class "veltrask_quantiles" that also
# holds that distribution (attribute "distribution"): the curve it is built
# from (`curve`, one row per row, at the levels `levels`: the fitted
# quantiles, or a calibrated fit's shifted ones at its calibrated levels),
# its tail indices (`tails`), its support (`support`) and the levels of the
# matrix's own columns (`at`). The scores read the distribution from there.
# It prints as the plain matrix; taking rows keeps the curve of those rows,
# any other subset is a plain matrix.
support_quantiles <- function(out, distribution) {
  dimnames(distribution$curve) <- list(rownames(out), quantile_names(distribution$levels))
  attr(out, "distribution") <- distribution
  class(out) <- c("veltrask_quantiles", "matrix", "array")
  out
}

plain_quantiles <- function(x) {
  attr(x, "distribution") <- NULL
  oldClass(x) <- NULL
  x
}

print.veltrask_quantiles <- function(x, ...) {
  print(plain_quantiles(x), ...)
  invisible(x)
}

`[.veltrask_quantiles` <- function(x, i, j, ..., drop = TRUE) {
  distribution <- attr(x, "distribution")
  x <- plain_quantiles(x)
  out <- NextMethod()
  # x[i, ] (with or without `drop`) takes whole rows; x[i] and x[, j] do not.
  n_args <- nargs() - if (missing(drop)) 0 else 1
  if (!missing(j) || !is.matrix(out) || n_args < 3 || is.null(distribution)) return(out)
  distribution$curve <- distribution$curve[if (missing(i)) TRUE else i, , drop = FALSE]
  support_quantiles(out, distribution)
}

# The distribution quantiles on a support carry, or NULL for any other
# matrix. Quantiles changed after predict() no longer match it, and are
# refused rather than scored as what they were.
carried_distribution <- function(pred) {
  d <- attr(pred, "distribution")
  if (is.null(d)) return(NULL)
  ok <- is.matrix(d$curve) && nrow(d$curve) == nrow(pred) && length(d$at) == ncol(pred) &&
    length(d$levels) == ncol(d$curve)
  if (ok) {
    again <- distribution_view(unname(d$curve), d$levels, d$tails, d$at, "quantile",
                               support = d$support)
    ok <- isTRUE(all(again == unclass(plain_quantiles(pred)) | (is.na(again) & is.na(pred))))
  }
  if (!ok) {
    stop_arg("`pred` holds quantiles on a support that differ from those of the distribution predict() attached to them (attribute \"distribution\"); score the quantiles predict() gave, or a plain matrix with `support =`")
  }
  d
}

# One line for print(): what the support is and how it was chosen.
support_line <- function(support) {
  how <- if (isTRUE(support$detected)) "found in the training responses" else "declared"
  what <- switch(support$type,
    integer = sprintf("whole numbers%s", if (is.finite(support$lower)) sprintf(" from %s", format(support$lower)) else ""),
    points = sprintf("%d values (%s)", length(support$points), paste(format(utils_head(support$points, 6)), collapse = ", ")),
    atoms = sprintf("point mass%s at %s within a continuous response", if (length(support$atoms) > 1) "es" else "",
                    paste(format(support$atoms), collapse = ", ")))
  paste0(what, "; ", how)
}

# Randomised PIT values F(y-) + V (F(y) - F(y-)) of responses `y` under
# distribution functions `cdf` (F(y)) with masses `mass` at them: uniform
# for a calibrated model, ties included. V is drawn from R's generator, one
# uniform per row in row order, whether or not the row's response has a mass
# (a continuous response's PIT is F(y) and draws nothing).
randomised_pit <- function(cdf, mass) {
  v <- stats::runif(length(cdf))
  pmin(pmax(cdf - mass, 0) + v * mass, 1)
}

# The PIT values of rows `x` with responses `y` under a fit's distribution
# (uncalibrated unless `calibrated`): F(y), randomised within the step where
# the response has a point mass (randomised_pit(), one uniform per row).
fit_pit <- function(fit, x, y, calibrated = FALSE) {
  cdf <- predict(fit, x, type = "cdf", y = y, paired = TRUE, calibrated = calibrated)
  if (is.null(fit_support(fit))) return(cdf)
  mass <- predict(fit, x, type = "mass", y = y, paired = TRUE, calibrated = calibrated)
  stats::setNames(randomised_pit(cdf, mass), names(cdf))
}
