# The "veltrask" engine of parsnip's boost_tree() in mode "quantile
# regression". parsnip is only suggested: the engine is registered when
# parsnip is loaded (now, or later through a load hook), and nothing here
# touches parsnip, hardhat or vctrs until then.

# parsnip's main arguments and ours, with the dials functions tune() uses.
# `mtry` is a number of features, which the fit turns into the share
# `feature_fraction` once it knows how many there are.
parsnip_main_args <- data.frame(
  parsnip = c("trees", "tree_depth", "learn_rate", "min_n", "sample_size", "stop_iter", "mtry"),
  original = c("n_rounds", "max_depth", "learning_rate", "min_node_size", "sample_fraction",
               "patience", "mtry"),
  dials = c("trees", "tree_depth", "learn_rate", "min_n", "sample_prop", "stop_iter", "mtry"),
  stringsAsFactors = FALSE
)

register_parsnip_engine <- function() {
  # The quantile regression mode came with parsnip 1.2.0, and the form of its
  # predictions with hardhat 1.4.1.
  if (package_version(getNamespaceVersion("parsnip")) < "1.2.0" ||
      !requireNamespace("hardhat", quietly = TRUE) ||
      package_version(getNamespaceVersion("hardhat")) < "1.4.1") {
    stop("the veltrask engine needs parsnip >= 1.2.0 and hardhat >= 1.4.1", call. = FALSE)
  }
  models <- parsnip::get_model_env()
  engines <- models[["boost_tree"]]
  if (any(engines$engine == "veltrask" & engines$mode == "quantile regression")) {
    return(invisible(FALSE))
  }
  if (!"quantile regression" %in% models[["boost_tree_modes"]]) {
    parsnip::set_model_mode("boost_tree", "quantile regression")
  }
  parsnip::set_model_engine("boost_tree", "quantile regression", "veltrask")
  parsnip::set_dependency("boost_tree", "veltrask", "veltrask", mode = "quantile regression")
  for (i in seq_len(nrow(parsnip_main_args))) {
    arg <- parsnip_main_args[i, ]
    dials_fun <- list(pkg = "dials", fun = arg$dials)
    if (arg$dials == "sample_prop") dials_fun$range <- c(0.5, 1)
    parsnip::set_model_arg(model = "boost_tree", eng = "veltrask", parsnip = arg$parsnip,
                           original = arg$original, func = dials_fun, has_submodel = FALSE)
  }
  parsnip::set_fit(
    model = "boost_tree", eng = "veltrask", mode = "quantile regression",
    value = list(
      interface = "data.frame",
      # "weights" here declares case weights: parsnip hands them over as numbers.
      protect = c("x", "y", "weights"),
      func = c(pkg = "veltrask", fun = "veltrask_parsnip_fit"),
      defaults = list(quantile_levels = quote(quantile_levels))
    )
  )
  # Factors reach the trees as they are: the model splits on categories itself.
  parsnip::set_encoding(
    model = "boost_tree", eng = "veltrask", mode = "quantile regression",
    options = list(predictor_indicators = "none", compute_intercept = FALSE,
                   remove_intercept = FALSE, allow_sparse_x = FALSE)
  )
  parsnip::set_pred(
    model = "boost_tree", eng = "veltrask", mode = "quantile regression", type = "quantile",
    value = list(
      pre = NULL,
      post = parsnip_quantile_pred,
      func = c(fun = "predict"),
      args = list(object = quote(object$fit), newdata = quote(new_data),
                  quantiles = quote(object$spec$quantile_levels))
    )
  )
  invisible(TRUE)
}

veltrask_parsnip_fit <- function(x, y, quantile_levels, weights = NULL, ...) {
  if (missing(quantile_levels) || is.null(quantile_levels)) {
    stop_arg("`quantile_levels` is required: set them with set_mode(\"quantile regression\", quantile_levels = ...)")
  }
  check_quantile_levels(quantile_levels)
  args <- list(...)
  # `trees` alone asks for that many trees, as tuning it assumes; with
  # `stop_iter` it caps a fit that stops early after that many rounds
  # without a lower out-of-fold (or held-out) loss. An explicit `early_stopping` wins.
  if (!is.null(args$n_rounds) && is.null(args$patience) && is.null(args$early_stopping)) {
    args$early_stopping <- FALSE
  }
  if (!is.null(args$patience) && is.null(args$valid) && NROW(x) < min_rows_for_holdout) {
    warning(sprintf("`stop_iter` has no effect on %d training rows: below %d none are held out to stop early on, so %s trees are grown",
                    NROW(x), min_rows_for_holdout,
                    if (is.null(args$n_rounds)) format(fixed_rounds) else format(args$n_rounds)),
            call. = FALSE)
  }
  if (!is.null(args$mtry)) {
    args$feature_fraction <- mtry_fraction(args$mtry, NCOL(x))
    args$mtry <- NULL
  }
  # The requested levels are the fitted ones, unless the engine's arguments
  # name the levels to fit; others are then read off the fitted curve.
  if (is.null(args$n_quantiles) && is.null(args$quantiles)) {
    args$quantiles <- sort(unique(as.double(quantile_levels)))
  }
  fit <- do.call(veltrask.default, c(list(x = x, y = y, weights = weights), args))
  # The name is part of what the seal covers, so the fit is sealed again:
  # a parsnip fit restored from a file then predicts as a direct fit does.
  fit$response <- parsnip_response_name(parent.frame())
  fit <- seal_fit(fit)
  # The call as one would type it, without the data do.call() put in it.
  shown <- args[vapply(args, function(a) is.atomic(a) && length(a) >= 1, TRUE)]
  fit$call <- as.call(c(list(as.name("veltrask"), quote(x), quote(y)), shown))
  fit
}

# The response's name, for printing and plot labels. parsnip hands the engine
# the response as a bare vector, but evaluates the engine's call (under
# rlang's data mask) in an environment that holds `x` and `y` and either the
# formula given to fit() or the outcome's column name given to fit_xy(). Only
# that environment is looked in; "y" when there is no name.
parsnip_response_name <- function(frame) {
  for (env in list(frame, parent.env(frame))) {
    if (!exists("x", envir = env, inherits = FALSE) || !exists("y", envir = env, inherits = FALSE)) next
    formula <- get0("formula", envir = env, inherits = FALSE)
    if (inherits(formula, "formula") && length(formula) == 3) {
      return(deparse(formula[[2]], width.cutoff = 500)[1])
    }
    y_var <- get0("y_var", envir = env, inherits = FALSE)
    if (is.character(y_var) && length(y_var) == 1 && !is.na(y_var)) return(y_var)
  }
  "y"
}

# The share of `p` features that `mtry` of them make; more than there are
# is all of them, with a warning as parsnip gives for other engines.
mtry_fraction <- function(mtry, p) {
  mtry <- check_whole(mtry, "mtry", 1)
  if (mtry > p) {
    warning(sprintf("`mtry` (%d) is more than the %d features; all of them are used", mtry, p),
            call. = FALSE)
    mtry <- p
  }
  mtry / p
}

check_quantile_levels <- function(levels) {
  if (!is.numeric(levels) || length(levels) == 0 || any(!is.finite(levels)) ||
      any(levels <= 0 | levels >= 1)) {
    stop_arg(sprintf("`quantile_levels` must be numbers strictly between 0 and 1, not %s",
                     describe_value(levels)))
  }
}

# Wraps the quantiles predicted at the requested levels in the form parsnip
# returns quantile predictions.
parsnip_quantile_pred <- function(x, object) {
  # Looked up when called: an older hardhat without it may be installed, and
  # the engine is then never registered.
  quantile_pred <- getExportedValue("hardhat", "quantile_pred")
  # Quantiles on a support come as a matrix that carries its distribution;
  # parsnip takes the plain values.
  tibble::new_tibble(list(.pred_quantile = quantile_pred(unname(plain_quantiles(x)),
                                                         object$spec$quantile_levels)))
}
