# A fit carries a seal: a digest of every field it holds when it is made, so
# that a fit read back from a file predicts with exactly the fields it was
# saved with. The native model bytes carry their own checksum; the seal binds
# them to the encoding of the features, the response's scale, the levels, the
# bandwidth, the calibration and whatever field a later version adds, since
# it covers all fields but the few below. It is checked when a saved fit is
# restored. A digest guards against damage and mix-ups, not against forgery.

# Fields that never drive a prediction and that callers may rewrite: the call
# as shown, the live handle, and the seal itself.
unsealed_fields <- c("call", "handle", "seal")

seal_fit <- function(fit) {
  fit$seal <- NULL
  fit$seal <- field_digests(fit)
  fit
}

# One digest per sealed field, named by the field.
field_digests <- function(fit) {
  fields <- setdiff(names(fit), unsealed_fields)
  fields <- sort(fields, method = "radix")
  vapply(fields, function(name) value_digest(sealed_value(fit, name)), "")
}

# The saved model is represented by its own closing checksum, which the
# native reader checks against the bytes.
sealed_value <- function(fit, name) {
  value <- .subset2(fit, name)
  if (identical(name, "bytes") && is.raw(value) && length(value) >= 8) {
    value <- value[(length(value) - 7):length(value)]
  }
  value
}

# The digest of a value's serialisation, in the format version that is the
# same in every R release and without the header that names the R version;
# environments and functions, which have no stable serialisation (a formula
# drags its environment along), count only as their kind.
value_digest <- function(value) {
  bytes <- serialize(canonical_form(value), NULL, version = 2)
  .Call(C_bytes_digest, bytes[-(1:14)])
}

canonical_form <- function(x) {
  kind <- typeof(x)
  if (kind %in% c("environment", "externalptr", "closure", "builtin", "special", "weakref")) {
    return(kind)
  }
  if (kind == "list") {
    cls <- oldClass(x)
    x <- unclass(x)
    x[] <- lapply(x, canonical_form)
    oldClass(x) <- cls
  }
  at <- attributes(x)
  for (name in names(at)) {
    if (typeof(at[[name]]) %in% c("list", "environment", "language", "closure", "externalptr")) {
      attr(x, name) <- canonical_form(at[[name]])
    }
  }
  x
}

# The fields of fits made before fits were sealed (version 0.1.0 and the
# builds up to the seal). Every fit made since holds others as well, so a fit
# without a seal that holds one had its seal removed.
unsealed_era_fields <- c("call", "handle", "bytes", "targets", "loss", "n_trees", "features",
                         "encoding", "settings", "bandwidth", "cv", "terms",
                         "predictor_variables", "response", "y_summary", "n_obs", "n_valid",
                         "calibration", "y_transform", "stopping", "tail_index")

# Stops, naming the fields, when a restored fit differs from what it was
# saved with. Fits saved before seals existed have none and are taken as
# they are, if they hold only the fields such fits had.
check_seal <- function(object, arg) {
  seal <- .subset2(object, "seal")
  fail <- function(why) {
    stop_arg(sprintf("cannot restore the model of `%s`: %s. The fit was changed after it was made or damaged in its file; refit it or load an undamaged copy",
                     arg, why))
  }
  if (is.null(seal)) {
    later <- setdiff(names(object), unsealed_era_fields)
    if (length(later) > 0) {
      fail(sprintf("it has no seal, yet it holds field%s %s, which only sealed fits have: its seal was removed",
                   if (length(later) > 1) "s" else "", paste0("`", later, "`", collapse = ", ")))
    }
    return(invisible())
  }
  if (!is.character(seal) || is.null(names(seal)) || anyNA(seal)) fail("its seal is damaged")
  now <- field_digests(object)
  added <- setdiff(names(now), names(seal))
  removed <- setdiff(names(seal), names(now))
  changed <- intersect(names(now), names(seal))
  changed <- changed[now[changed] != seal[changed]]
  shown <- function(x) paste0("`", x, "`", collapse = ", ")
  problems <- c(
    if (length(changed) > 0) sprintf("field%s %s differ%s from the saved fit",
                                     if (length(changed) > 1) "s" else "", shown(changed),
                                     if (length(changed) > 1) "" else "s"),
    if (length(added) > 0) sprintf("field%s %s did not exist when it was saved",
                                   if (length(added) > 1) "s" else "", shown(added)),
    if (length(removed) > 0) sprintf("field%s %s %s missing", if (length(removed) > 1) "s" else "",
                                     shown(removed), if (length(removed) > 1) "are" else "is"))
  if (length(problems) > 0) fail(paste(problems, collapse = "; "))
  invisible()
}

# What ties a live model to the fit it was made for: the seal's digest of the
# saved model (for a fit from before seals, the digest of its saved model).
model_digest <- function(object) {
  seal <- .subset2(object, "seal")
  if (is.character(seal) && "bytes" %in% names(seal)) return(unname(seal[["bytes"]]))
  value_digest(sealed_value(object, "bytes"))
}
