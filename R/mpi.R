# Fitting one model on rows spread over several processes, with MPI.
#
# Every process (rank) of an MPI job runs the same R script, as pbdMPI users
# write them: it reads its own part of the rows (its shard, all of the
# features) and calls veltrask_mpi() with the same settings and the same
# random seed as every other rank. The ranks agree on the columns and their
# levels, the bins, the starting quantiles and the response's scale from the
# rows of all shards; every round they draw the same sample of all rows (each
# keeping its own), sum the histograms of every node, choose the same split,
# and select every leaf's quantiles among the residuals of all shards. Every
# rank ends with the same ordinary fit, which predicts, calibrates and saves
# on one machine like any other.
#
# A failure on one rank must not leave the others waiting: every step that
# can fail on one rank only is run on all, and its errors raised on every
# rank alike; a failure inside the native fit ends the whole job (MPI_Abort),
# as does a rank that waits longer than `veltrask.mpi_timeout` seconds.

mpi_state <- new.env(parent = emptyenv())

# The longest a rank waits for the others at one step by default, in seconds.
default_mpi_timeout <- 600

mpi_timeout <- function() {
  t <- getOption("veltrask.mpi_timeout", default_mpi_timeout)
  if (!is.numeric(t) || length(t) != 1 || is.na(t) || t < 0) {
    stop_arg("the option `veltrask.mpi_timeout` must be a non-negative number of seconds (Inf: wait for ever)")
  }
  t
}

veltrask_mpi_info <- function() {
  v <- .Call(C_mpi_info)
  list(built = v[1] == 1L, running = v[2] == 1L && v[3] == 0L, finalized = v[3] == 1L,
       rank = v[4], size = v[5], started_here = isTRUE(mpi_state$started),
       last_fit = mpi_state$last_fit)
}

# The channel the fits of this R process talk over; MPI is started first
# unless another package (pbdMPI, Rmpi) started it. Collective: every rank
# makes it at its first distributed fit.
mpi_channel <- function() {
  if (is.null(mpi_state$channel)) {
    if (isTRUE(.Call(C_mpi_start))) {
      mpi_state$started <- TRUE
      # MPI ends with R when veltrask started it.
      reg.finalizer(mpi_state, function(e) mpi_finish(), onexit = TRUE)
    }
    mpi_state$channel <- .Call(C_mpi_channel, mpi_timeout())
  }
  .Call(C_mpi_timeout, mpi_state$channel, mpi_timeout())
  mpi_state$channel
}

mpi_finish <- function() {
  if (!isTRUE(mpi_state$started)) return(invisible(FALSE))
  mpi_state$channel <- NULL
  mpi_state$started <- FALSE
  .Call(C_mpi_stop)
  invisible(TRUE)
}

veltrask_mpi_finalize <- function() mpi_finish()

# Every rank's value, in rank order.
mpi_gather <- function(channel, value) {
  lapply(.Call(C_mpi_allgather, channel, serialize(value, NULL, xdr = FALSE)), unserialize)
}

# Evaluates `expr` on every rank; an error on any rank stops every rank with
# the first failing rank's message.
mpi_agree <- function(channel, expr) {
  outcome <- tryCatch(list(value = expr, message = ""),
                      error = function(e) list(value = NULL, message = conditionMessage(e)))
  messages <- unlist(mpi_gather(channel, outcome$message))
  failed <- which(nzchar(messages))
  if (length(failed) > 0) {
    stop_arg(sprintf("rank %d: %s", failed[1] - 1L, messages[failed[1]]))
  }
  outcome$value
}

# Sums (in rank order), smallest and largest values of a double vector over
# the ranks.
mpi_sum <- function(channel, x) .Call(C_mpi_reduce, channel, as.double(x), 0L)
mpi_min <- function(channel, x) .Call(C_mpi_reduce, channel, as.double(x), 1L)
mpi_max <- function(channel, x) .Call(C_mpi_reduce, channel, as.double(x), 2L)

# The values of 1-based `ranks` among the values x of every rank together.
mpi_order_stats <- function(channel, x, ranks) {
  .Call(C_mpi_order_stats, channel, as.double(x), as.double(ranks) - 1)
}

# stats::quantile(type = 7) of the values of all ranks (n of them).
mpi_quantile <- function(channel, x, n, probs) {
  index <- 1 + max(n - 1, 0) * probs
  lo <- floor(index)
  hi <- ceiling(index)
  v <- mpi_order_stats(channel, x, c(lo, hi))
  qs <- v[seq_along(lo)]
  x_hi <- v[length(lo) + seq_along(hi)]
  i <- which(index > lo & x_hi != qs)
  h <- (index - lo)[i]
  qs[i] <- (1 - h) * qs[i] + h * x_hi[i]
  qs
}

mpi_median <- function(channel, x, n) {
  if (n == 0) return(0)
  half <- (n + 1L) %/% 2L
  if (n %% 2L == 1L) return(mpi_order_stats(channel, x, half))
  mean(mpi_order_stats(channel, x, half + 0:1))
}

# robust_scale() of the values of all ranks.
mpi_robust_scale <- function(channel, x, n) {
  sd <- iqr <- NULL
  if (n > 1) {
    centre <- mpi_sum(channel, sum(x)) / n
    sd <- sqrt(mpi_sum(channel, sum((x - centre)^2)) / (n - 1))
    iqr <- diff(mpi_quantile(channel, x, n, c(0.25, 0.75)))
  }
  spread_of(n, sd, iqr, function() mpi_sum(channel, sum(abs(x))) / n)
}

# response_transform() of the responses of all ranks.
mpi_response_transform <- function(channel, y, n) {
  centre <- mpi_median(channel, y, n)
  shifted <- y - centre
  widest <- if (n > 0) mpi_max(channel, if (length(y) > 0) max(abs(shifted)) else 0) else 0
  scaled_transform(centre, mpi_robust_scale(channel, shifted, n), widest)
}

# What a rank's shard says about its columns, for the agreement on one
# encoding: the encoding of its own rows and each numeric column's finite
# range.
shard_columns <- function(x) {
  encoding <- make_encoding(x, "x")
  ranges <- lapply(seq_along(encoding$columns), function(j) {
    if (encoding$columns[[j]]$type != "numeric") return(NULL)
    finite_range(as.double(if (is.matrix(x)) x[, j] else x[[j]]))
  })
  list(encoding = encoding, ranges = ranges)
}

# One encoding for the shards of every rank, or an error naming the first
# rank and column that disagree with rank 0: the same columns in the same
# order, of the same types, factors with the same levels, times of the same
# class and units. Character columns take the sorted union of their values,
# numeric columns the middle of the range of all their finite values.
agree_on_columns <- function(shards) {
  first <- shards[[1]]$encoding
  for (r in seq_along(shards)[-1]) {
    e <- shards[[r]]$encoding
    rank <- r - 1L
    if (!identical(names(e$columns), names(first$columns)) || !identical(e$by_name, first$by_name)) {
      stop_arg(sprintf("rank %d has the columns %s, but rank 0 has %s: every shard must hold the same columns in the same order",
                       rank, feature_list(names(e$columns)), feature_list(names(first$columns))))
    }
    for (name in names(first$columns)) {
      a <- first$columns[[name]]
      b <- e$columns[[name]]
      if (!identical(a$type, b$type)) {
        stop_arg(sprintf("column `%s` is %s on rank %d but %s on rank 0", name, b$type, rank, a$type))
      }
      if (a$type %in% c("factor", "ordered") && !identical(a$levels, b$levels)) {
        stop_arg(sprintf("column `%s` has the levels %s on rank %d but %s on rank 0: give every shard's factor the same levels (factor(x, levels = ...))",
                         name, level_list(b$levels), rank, level_list(a$levels)))
      }
      if (!identical(a$class, b$class) || !identical(a$units, b$units)) {
        stop_arg(sprintf("column `%s` is %s on rank %d but %s on rank 0", name,
                         class_label(b$class %||% "numeric"), rank, class_label(a$class %||% "numeric")))
      }
    }
  }
  columns <- first$columns
  for (j in seq_along(columns)) {
    col <- columns[[j]]
    if (col$type == "character") {
      values <- unique(unlist(lapply(shards, function(s) s$encoding$columns[[j]]$levels)))
      col$levels <- sort(values, method = "radix")
      if (length(col$levels) > max_levels) {
        stop_arg(sprintf("column `%s` has %d levels over all shards; at most %d are supported",
                         names(columns)[j], length(col$levels), max_levels))
      }
    } else if (col$type == "numeric") {
      ends <- unlist(lapply(shards, function(s) s$ranges[[j]]))
      col$offset <- if (length(ends) > 0) min(ends) / 2 + max(ends) / 2 else 0
    }
    columns[[j]] <- col
  }
  list(columns = columns, by_name = first$by_name)
}

level_list <- function(levels) {
  shown <- paste0("\"", utils_head(levels, 5), "\"", collapse = ", ")
  if (length(levels) > 5) shown <- sprintf("%s, ... (%d in all)", shown, length(levels))
  sprintf("(%s)", shown)
}

# The first rank whose `values` (one per rank, in rank order) differ from
# rank 0's, or 0 when they all agree.
first_differing_rank <- function(values) {
  differ <- which(!vapply(values, identical, TRUE, values[[1]]))
  if (length(differ) > 0) differ[1] - 1L else 0L
}

# Stops naming the first argument in which a rank's call differs from rank 0's.
check_same_call <- function(values) {
  for (name in names(values[[1]])) {
    rank <- first_differing_rank(lapply(values, `[[`, name))
    if (rank > 0) {
      stop_arg(sprintf("rank %d called veltrask_mpi() with other `%s` than rank 0: every rank must call it alike",
                       rank, name))
    }
  }
}

# A digest of the random number state, which every rank must share.
seed_digest <- function() {
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) return("none")
  value_digest(get(".Random.seed", envir = globalenv(), inherits = FALSE))
}

veltrask_mpi <- function(x, ...) mpi_guarded(dispatch_mpi(x, ...))

dispatch_mpi <- function(x, ...) UseMethod("veltrask_mpi")

# Runs a distributed fit's R side. An interrupt that reaches R's code on one
# rank cannot be told to the others, which may be waiting for this rank at a
# step: it ends the job. (One during the boosting rounds stops every rank
# alike, as an error.)
mpi_guarded <- function(expr) {
  withCallingHandlers(expr, interrupt = function(e) {
    if (!is.null(mpi_state$channel)) {
      .Call(C_mpi_abort, mpi_state$channel, "interrupted by the user")
    }
  })
}

veltrask_mpi.default <- function(x, y, n_quantiles = 9, n_rounds = NULL, learning_rate = 0.1,
                                 max_depth = NULL, min_node_size = 20, sample_fraction = 0.8,
                                 max_bins = 255, patience = 30, valid = NULL, verbose = NULL, ...,
                                 quantiles = NULL, category_smoothing = 1, tolerance = 0,
                                 early_stopping = TRUE, calibrate = TRUE, threads = NULL,
                                 feature_fraction = 1, bins = NULL, support = "auto",
                                 exact_sums = FALSE) {
  channel <- mpi_channel()
  response <- response_name(substitute(y))
  # Every sampled row takes part in the leaf quantiles, and no split is
  # constrained (the bounds of constrained leaves read the rows below them).
  leaf_budget <- Inf
  monotone_constraints <- NULL
  frame <- environment()
  arguments <- names(formals(sys.function()))
  given <- vapply(setting_names, function(name) {
    name %in% arguments && !eval(call("missing", as.name(name)), frame)
  }, TRUE)
  given[["n_rounds"]] <- !is.null(n_rounds)
  given[["max_depth"]] <- !is.null(max_depth)
  given[["quantiles"]] <- !is.null(quantiles)
  # Checks that may fail on one rank are raised on every rank.
  local <- mpi_agree(channel, {
    check_common_slips(x, if (!missing(y)) y, ...names(), "veltrask_mpi")
    check_dots_empty(...)
    if (!is.null(threads)) check_threads(threads, "threads")
    holdout <- check_early_stopping(early_stopping, folds = FALSE)$share
    calibrate <- check_calibrate(calibrate)
    check_features_arg(x, "x")
    if (!is.null(valid)) {
      if (!is.list(valid) || is.data.frame(valid) || !all(c("x", "y") %in% names(valid))) {
        stop_arg("`valid` must be NULL or a list with elements `x` (features) and `y` (responses)")
      }
      check_features_arg(valid$x, "valid$x")
    }
    x <- as_feature_table(x, "x")
    y <- check_response(y, "y", NROW(x))
    list(x = x, y = y, holdout = holdout, calibrate = calibrate, shard = shard_columns(x))
  })
  local_threads(threads)
  x <- local$x
  y <- local$y
  holdout <- local$holdout
  calibrate <- local$calibrate
  # Rows of every rank; this rank's rows come after those of the ranks before it.
  rows <- vapply(mpi_gather(channel, length(y)), identity, 0L)
  rank <- .Call(C_mpi_info)[4]
  n <- sum(rows)
  first_row <- sum(rows[seq_len(rank)])
  has_valid <- any(vapply(mpi_gather(channel, !is.null(valid)), identity, TRUE))

  values <- settings_in(frame)
  values$n_rounds <- n_rounds %||% default_rounds(holdout, n, has_valid)
  values$max_depth <- max_depth %||% default_depth(n)
  settings <- mpi_agree(channel, {
    if (n == 0) stop_arg("the shards hold no row at all")
    settings <- resolve_settings(values, given, NULL)
    if (!is.null(bins) && !is.list(bins)) {
      stop_arg(sprintf("`bins` must be NULL or a list of cut values by feature, not %s",
                       describe_value(bins)))
    }
    settings
  })
  calls <- mpi_gather(channel, list(settings = settings, early_stopping = holdout,
                                     calibrate = calibrate, bins = bins, verbose = verbose,
                                     support = support, seed = seed_digest()))
  check_same_call(lapply(calls, function(call) call[names(call) != "seed"]))
  rank_off <- first_differing_rank(lapply(calls, `[[`, "seed"))
  if (rank_off > 0) {
    stop_arg(sprintf("rank %d has another random number state than rank 0: call set.seed() with the same seed on every rank before veltrask_mpi()",
                     rank_off))
  }

  # Every rank checks the same descriptions, so all stop alike on a mismatch.
  encoding <- agree_on_columns(mpi_gather(channel, local$shard))
  shard <- mpi_agree(channel, {
    # Beyond the fit's own buffers: the shuffle over all rows, and the
    # predictions of the held-out rows of all shards the fit calibrates on.
    held <- if (!is.null(calibrate) && !has_valid) round(holdout * n) else 0
    p <- length(encoding$columns)
    check_memory(fit_memory(length(y), NROW(valid$x), p, settings, code_width(settings, 0)) +
                   8 * p * (length(y) + NROW(valid$x)) + 5 * n +
                   8 * (settings$n_quantiles + 1) * held,
                 sprintf("this rank's part of the fit (%s of %s rows, %d levels, at most %s rounds)",
                         format_count(length(y)), format_count(n), settings$n_quantiles,
                         format_count(settings$n_rounds)),
                 "spread the rows over more ranks, or use fewer levels or rounds")
    data <- encode_features(x, encoding, "x")
    valid_data <- if (!is.null(valid)) encode_features(valid$x, encoding, "valid$x")
    list(data = data, valid = valid_data,
         y_valid = if (!is.null(valid)) check_response(valid$y, "valid$y", nrow(valid_data$x)))
  })
  cuts <- if (!is.null(bins)) mpi_agree(channel, check_bins(bins, encoding))
  # Where the distribution puts point masses, from the responses of all shards.
  facts <- shard_support_facts(channel, support, y, n)
  support <- mpi_agree(channel, resolve_support(support, y, facts))
  plan <- stopping_plan(holdout, n, has_valid, FALSE, given[["n_rounds"]])
  fit <- fit_shards(channel, shard, encoding, y, n, first_row, settings, plan, has_valid, cuts,
                    progress_delay(verbose), rows, calibrate, support)
  fit$call <- generic_call(match.call(), "veltrask_mpi")
  if (!identical(response, "y")) fit$response <- response
  agree_on_fit(channel, seal_fit(fit))
}

# The fit of this rank's encoded shard: early stopping on held-out rows of
# every shard (or on the shards' validation rows), then, below
# max_rows_for_refit rows, the chosen trees grown again on every row.
fit_shards <- function(channel, shard, encoding, y, n, first_row, settings, plan, has_valid, cuts,
                       delay, rows, calibrate, support) {
  train <- shard$data
  p <- ncol(train$x)
  empty_part <- function() {
    part <- train
    part$x <- matrix(numeric(0), 0, p)
    part
  }
  valid_enc <- if (has_valid) shard$valid %||% empty_part()
  y_valid <- if (has_valid) shard$y_valid %||% double(0) else double(0)
  valid_counts <- if (has_valid) vapply(mpi_gather(channel, length(y_valid)), identity, 0L)
  n_valid <- if (has_valid) sum(valid_counts) else 0
  y_all <- y
  train_all <- train
  n_fit <- n
  fit_first <- first_row
  # This rank's validation rows' places among those of all ranks.
  valid_places <- if (has_valid) sum(valid_counts[seq_len(.Call(C_mpi_info)[4])]) + seq_along(y_valid)
  if (plan$method == "holdout") {
    # The held-out rows of all shards are drawn as one fit would draw them
    # from the rows of all shards in rank order; each rank keeps its own.
    held <- sort(sample.int(n, max(1L, round(plan$holdout * n))))
    in_shard <- held > first_row & held <= first_row + length(y)
    valid_places <- which(in_shard)
    mine <- held[in_shard] - first_row
    keep <- seq_along(y)
    if (length(mine) > 0) keep <- keep[-mine]
    valid_enc <- train
    valid_enc$x <- take_rows(train$x, mine)
    train$x <- take_rows(train$x, keep)
    y_valid <- y[mine]
    y <- y[keep]
    n_valid <- length(held)
    n_fit <- n - n_valid
    fit_first <- first_row - sum(held <= first_row)
    plan$n_holdout <- n_valid
  }
  mpi_agree(channel, {
    check_inbag_rows(settings, n_fit)
    warn_no_split(settings, n_fit)
  })
  # As veltrask() does, the rows that chose the number of trees are scored at
  # rounds the other half of them chose.
  crossfit <- !is.null(valid_enc) && !is.null(calibrate)
  fitted <- fit_shard_native(channel, train, y, valid_enc, y_valid, n_fit, fit_first, n_valid,
                             settings, cuts, delay, keep_rounds = crossfit)
  plan$no_gain <- fitted$no_gain
  # How a fit stopped is kept, as by veltrask(), when a tolerance could stop it.
  if (settings$tolerance > 0) plan$stop <- fitted$result$stop
  # The rows the fit calibrates itself on: the held-out (or validation) rows
  # of all shards in rank order, as the model that did not see them predicts
  # them, on every rank.
  calibration_rows <- if (!is.null(valid_enc)) {
    parts <- mpi_gather(channel, list(
      pred = crossfit_quantiles(fitted, valid_enc$x, y_valid, NULL, crossfit, valid_places,
                                function(v) mpi_sum(channel, v)),
      y = y_valid))
    list(pred = do.call(rbind, lapply(parts, `[[`, "pred")), y = unlist(lapply(parts, `[[`, "y")),
         weights = NULL, source = if (plan$method == "holdout") "held-out" else "validation")
  }
  if (plan$method == "holdout" && plan$refit) {
    plan$holdout_loss <- fitted$loss
    plan$cap <- settings$n_rounds
    settings$n_rounds <- ncol(fitted$loss)
    fitted <- fit_shard_native(channel, train_all, y_all, NULL, double(0), n, first_row, 0,
                               settings, cuts, delay)
    n_valid <- 0
  }
  result <- fitted$result
  y_transform <- fitted$y_transform
  tails <- shard_tails(channel, result, train_all, y_all, n, first_row, y_transform)
  fit <- fit_object(result, fitted$loss, call = NULL, encoding = encoding, settings = settings,
                    cv = NULL, y_transform = y_transform, tails = tails,
                    y_summary = shard_response_summary(channel, y_all, n), n = n,
                    n_valid = as.integer(n_valid), weighted = FALSE, plan = plan, support = support)
  # How the rows were spread, the bins every shard cut its features at
  # (by feature; numeric features only) and the bytes all ranks sent.
  numeric <- !vapply(encoding$columns, is_categorical, TRUE)
  bins <- lapply(which(numeric), function(j) {
    cuts <- fitted$result$bins[[j]]
    # On the user's scale: the trees saw each column less its offset.
    if (!is.null(cuts)) cuts + (encoding$columns[[j]]$offset %||% 0)
  })
  names(bins) <- names(encoding$columns)[numeric]
  fit$shards <- list(rows = as.integer(rows), bins = bins, traffic = fitted$traffic)
  finish_fit(fit, calibrate, calibration_rows)
}

# One native fit over the shards: `n_fit` training rows in all, this rank's
# first being row `fit_first` (0-based) of them, and `n_valid` validation
# rows in all (valid_enc NULL: none anywhere).
fit_shard_native <- function(channel, train, y, valid_enc, y_valid, n_fit, fit_first, n_valid,
                             settings, cuts, delay, keep_rounds = FALSE) {
  train_ptr <- .Call(C_data_matrix, train$x, train$categorical, train$n_levels)
  valid_ptr <- if (is.null(valid_enc)) {
    .Call(C_data_matrix, NULL, integer(0), integer(0))
  } else {
    .Call(C_data_matrix, valid_enc$x, valid_enc$categorical, valid_enc$n_levels)
  }
  y_transform <- mpi_response_transform(channel, y, n_fit)
  scaled <- list(y_transform = y_transform)
  y_model <- to_model_scale(scaled, y)
  y_valid_model <- to_model_scale(scaled, y_valid)
  progress <- if (!is.na(delay)) c(delay, y_transform$scale, 0, progress_every())
  layout <- as.double(c(fit_first, n_fit, n_valid))
  run <- function(settings, keep = FALSE) {
    params <- native_params(settings)
    if (keep) params <- .Call(C_pgb_params_keep_rounds, params)
    .Call(C_mpi_fit, channel, train_ptr, valid_ptr, y_model, y_valid_model, params, layout, cuts,
          progress)
  }
  result <- run(settings, keep_rounds)
  if (keep_rounds) result <- keep_all_rounds(result)
  values <- .Call(C_model_values, result$model_ptr)
  check_converged(result$loss, values$problem, settings, has_valid = !is.null(valid_enc))
  no_gain <- NULL
  if (!is.null(valid_enc) && ncol(result$loss) > 0) {
    no_gain <- shard_gain_over_start(channel, result$loss, values$base, y_valid_model,
                                     result$targets, n_valid)
    if (!is.null(no_gain)) {
      settings$n_rounds <- 0L
      result <- run(settings)
      no_gain <- spread_from_model_scale(scaled, no_gain)
    }
  }
  loss <- spread_from_model_scale(scaled, result$loss)
  rownames(loss) <- level_labels(settings$quantiles %||% grid_levels(settings$n_quantiles))
  traffic <- stats::setNames(mpi_sum(channel, result$traffic), c("histograms", "leaves", "other"))
  # What this rank spent where, for veltrask_mpi_info(): not part of the fit,
  # which is the same on every rank.
  mpi_state$last_fit <- list(
    seconds = stats::setNames(result$seconds[1:5], c("rounds", "samples", "histograms", "leaves",
                                                     "other")),
    steps = result$seconds[6], rounds = result$stop[1],
    traffic = stats::setNames(result$traffic, c("histograms", "leaves", "other")))
  list(result = result, y_transform = y_transform, loss = loss, no_gain = no_gain,
       traffic = traffic)
}

# gain_over_start() over the validation rows of all shards.
shard_gain_over_start <- function(channel, loss, base, y_valid, levels, n_valid) {
  y <- float_value(y_valid)
  sums <- mpi_sum(channel, vapply(seq_along(levels),
                                  function(k) sum(pinball(y - base[k], levels[k])), 0))
  start <- sum(sums / n_valid)
  best <- min(colSums(loss))
  if (best > start) c(start = start, best = best)
}

# The tails of the fit's distribution from the rows one fit of all rows would
# read (evenly spaced over the rows of all shards in rank order): each rank
# predicts its own, and every rank estimates from all of them in that order.
shard_tails <- function(channel, result, train, y, n, first_row, y_transform) {
  rows <- tail_sample(n)
  mine <- rows[rows > first_row & rows <= first_row + length(y)] - first_row
  ordered <- .Call(C_pgb_predict_quantiles, result$model_ptr, take_rows(train$x, mine), TRUE, NULL)
  parts <- mpi_gather(channel, list(pred = ordered, y = y[mine]))
  pred <- do.call(rbind, lapply(parts, `[[`, "pred"))
  y_tail <- unlist(lapply(parts, `[[`, "y"))
  estimate_tail_index(pred, result$targets, to_model_scale(list(y_transform = y_transform), y_tail))
}

# support_facts() of the responses of all shards, computed (on every rank
# alike: each step is collective) as far as the rules of `support` read
# them, so that resolve_support() finds on every rank the support one fit of
# all rows would, and raises its errors without waiting for the others.
shard_support_facts <- function(channel, support, y, n) {
  facts <- list(n = n, low = mpi_min(channel, if (length(y) > 0) min(y) else Inf),
                high = mpi_max(channel, if (length(y) > 0) max(y) else -Inf))
  auto <- identical(support, "auto")
  if (auto || (is.list(support) && !is.data.frame(support))) {
    facts$scale <- mpi_robust_scale(channel, y, n)
  }
  if (!auto || n < support_min_rows || facts$low == facts$high) return(facts)
  facts$whole <- mpi_min(channel, as.double(all(y == round(y)))) == 1
  if (facts$whole) {
    facts$central <- mpi_quantile(channel, y, n, c(0.1, 0.9))
    facts$n_unique <- Inf
    if (facts$central[2] - facts$central[1] <= count_max_span) {
      # More distinct values on one rank than a count may have make too many
      # in all; else the ranks' distinct values are put together.
      mine <- unique(y)
      if (mpi_max(channel, length(mine)) <= n / 4) {
        facts$n_unique <- length(unique(unlist(mpi_gather(channel, mine))))
      }
    }
  }
  facts$at_low <- mpi_sum(channel, sum(y == facts$low)) / n
  facts$at_high <- mpi_sum(channel, sum(y == facts$high)) / n
  facts
}

# response_summary() of the responses of all shards.
shard_response_summary <- function(channel, y, n) {
  low <- mpi_min(channel, if (length(y) > 0) min(y) else Inf)
  high <- mpi_max(channel, if (length(y) > 0) max(y) else -Inf)
  list(range = c(low, high), scale = mpi_robust_scale(channel, y, n))
}

# Cut values handed in by feature name, as the native fit reads them: one
# entry per column, NULL for categorical columns.
check_bins <- function(bins, encoding) {
  features <- names(encoding$columns)
  numeric <- features[!vapply(encoding$columns, is_categorical, TRUE)]
  if (is.null(names(bins)) || !setequal(intersect(names(bins), features), names(bins))) {
    stop_arg(sprintf("`bins` must be named by the numeric features (%s)", feature_list(numeric)))
  }
  missing <- setdiff(numeric, names(bins))
  if (length(missing) > 0) stop_arg(sprintf("`bins` lacks the cut values of %s", feature_list(missing)))
  lapply(features, function(name) {
    if (!name %in% numeric) return(NULL)
    cuts <- bins[[name]]
    if (is.null(cuts)) return(NULL)
    if (!is.numeric(cuts) || anyNA(cuts) || any(!is.finite(cuts)) ||
        any(diff(float_value(cuts)) <= 0)) {
      stop_arg(sprintf("the cut values of `%s` in `bins` must be finite and strictly increasing in single precision",
                       name))
    }
    # Cuts on the user's scale; the trees see each column less its offset.
    as.double(cuts) - (encoding$columns[[name]]$offset %||% 0)
  })
}

# Every rank must end with the same fit; a difference is a fault of the
# package, reported rather than returned.
agree_on_fit <- function(channel, fit) {
  seals <- mpi_gather(channel, fit$seal)
  differ <- which(!vapply(seals, identical, TRUE, seals[[1]]))
  if (length(differ) > 0) {
    stop_arg(sprintf("rank %d ended with another fit than rank 0 (fields %s); please report this",
                     differ[1] - 1L, paste(names(fit$seal)[seals[[differ[1]]] != fit$seal],
                                           collapse = ", ")))
  }
  fit
}

veltrask_mpi.formula <- function(formula, data = NULL, subset = NULL, na.action = NULL, ...,
                                 valid = NULL) {
  channel <- mpi_channel()
  rows <- eval(substitute(subset), data, parent.frame())
  parts <- mpi_agree(channel, {
    check_common_slips(formula, NULL, ...names(), "veltrask_mpi")
    frame <- formula_frame(formula, data, "data", subset = rows, na_action = na.action)
    valid_xy <- if (!is.null(valid)) {
      if (!is.data.frame(valid)) {
        stop_arg(sprintf("`valid` must be NULL or a data frame with the variables of the formula, not %s",
                         describe_value(valid)))
      }
      formula_frame(frame$terms, valid, "valid", required = frame$variables,
                    na_action = na.action)[c("x", "y")]
    }
    list(frame = frame, valid = valid_xy)
  })
  frame <- parts$frame
  terms <- mpi_gather(channel, list(labels = attr(frame$terms, "term.labels"),
                                    predvars = deparse(attr(frame$terms, "predvars"))))
  rank <- first_differing_rank(lapply(terms, `[[`, "labels"))
  if (rank > 0) {
    stop_arg(sprintf("the formula gives the predictors %s on rank %d but %s on rank 0: every shard must hold the same columns",
                     feature_list(terms[[rank + 1]]$labels), rank, feature_list(terms[[1]]$labels)))
  }
  # Terms computed from the data (poly(), say) would differ from shard to shard.
  rank <- first_differing_rank(lapply(terms, `[[`, "predvars"))
  if (rank > 0) {
    stop_arg(sprintf("the formula's terms are computed from the data and differ between rank %d and rank 0 (as poly() and scale() do): give such columns ready-made in every shard",
                     rank))
  }
  fit <- veltrask_mpi.default(frame$x, frame$y, ..., valid = parts$valid)
  fit$call <- generic_call(match.call(), "veltrask_mpi")
  fit$terms <- frame$terms
  fit$response <- frame$response
  fit$predictor_variables <- intersect(frame$variables,
                                       all.vars(stats::delete.response(frame$terms)))
  agree_on_fit(channel, seal_fit(fit))
}
