# The response on the model's scale. The trees work in single precision, which
# holds about seven digits: a response of 1e8 + noise would lose the noise. So
# y is shifted by a centre (its median) and divided by a power of two near its
# spread, both in double, before it is narrowed; everything handed back to the
# user (quantiles, losses, bandwidths, densities) is mapped back in double.
# Dividing by a power of two is exact, so a response already on a friendly
# scale loses nothing. A fit without a stored transform (made by 0.1.0) is on
# the user's scale.

response_transform <- function(y) {
  centre <- if (length(y) > 0) stats::median(y) else 0
  shifted <- y - centre
  scaled_transform(centre, robust_scale(shifted), if (length(y) > 0) max(abs(shifted)) else 0)
}

# The transform of a response with this centre, whose values less the centre
# have the robust spread `spread` and reach `widest` at most.
scaled_transform <- function(centre, spread, widest) {
  # A constant response has no spread: its scale is 1 and every prediction is
  # the constant itself.
  scale <- 2^round(log2(spread))
  # A few values far out must not overflow single precision on the model's
  # scale: such a response gets a coarser scale.
  if (widest / scale > 2^100) scale <- 2^(ceiling(log2(widest)) - 100)
  list(centre = centre, scale = scale)
}

# `y` on the model's scale of `object` (a fit or a cross-validation result).
to_model_scale <- function(object, y) {
  tr <- object$y_transform
  if (is.null(tr)) return(y)
  (y - tr$centre) / tr$scale
}

# Quantiles (or any response values) from the model's scale back to the user's.
from_model_scale <- function(object, q) {
  tr <- object$y_transform
  if (is.null(tr)) return(q)
  tr$centre + tr$scale * q
}

# Spreads (losses, bandwidths) scale without the shift.
spread_from_model_scale <- function(object, s) {
  tr <- object$y_transform
  if (is.null(tr)) s else s * tr$scale
}

spread_to_model_scale <- function(object, s) {
  tr <- object$y_transform
  if (is.null(tr)) s else s / tr$scale
}

# A spread of y that one outlier cannot blow up, and never 0.
robust_scale <- function(y) {
  n <- length(y)
  spread_of(n, if (n > 1) stats::sd(y), if (n > 1) stats::IQR(y), function() mean(abs(y)))
}

# robust_scale() from the number of values, their standard deviation and
# interquartile range (unused below two values) and their mean absolute
# value (a function, called only when needed).
spread_of <- function(n, sd, iqr, mean_abs) {
  s <- if (n > 1) min(sd, iqr / 1.349) else 0
  if (!is.finite(s) || s <= 0) s <- if (n > 1) sd else 0
  if (!is.finite(s) || s <= 0) s <- mean_abs()
  if (!is.finite(s) || s <= 0) s <- 1
  s
}
