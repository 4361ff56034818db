# One adapter per system. prepare() turns a dataset part into the input the
# system takes (outside the timed fit: every user has to do it once and the
# conversion is cheap); fit() is timed and includes the system's own data
# structures (binning, DMatrix, Dataset); predict() returns an n x K matrix of
# quantiles at the levels tau.
#
# threads is 1 (single core) or NA (the system's default, what a user gets).

# Factors as integer codes, numeric columns as doubles, NA kept.
as_code_matrix <- function(x) {
  m <- vapply(x, function(v) as.double(if (is.factor(v)) as.integer(v) else v),
              numeric(nrow(x)))
  if (!is.matrix(m)) m <- matrix(m, nrow = nrow(x), dimnames = list(NULL, names(x)))
  m
}

systems <- list()

# veltrask: one model for all K levels, single-threaded by design. It takes
# the data frame as it is (factors become categorical features); encoding it
# is part of the timed fit, as it is for a user.
systems$veltrask <- list(
  label = "veltrask",
  threads_modes = 1,
  prepare = function(x) list(x = x),
  fit = function(p, y, s, threads) {
    set.seed(s$seed)
    fit <- veltrask::veltrask(p$x, y, n_quantiles = s$K, n_rounds = s$rounds,
                              learning_rate = s$learning_rate, max_depth = s$max_depth,
                              min_node_size = s$min_node_size,
                              sample_fraction = s$sample_fraction, max_bins = s$bins,
                              patience = s$rounds)
    list(model = fit, n_trees = fit$n_trees)
  },
  predict = function(m, p, tau, monotone = FALSE) {
    unname(as.matrix(predict(m$model, p$x, type = "quantile", monotone = monotone)))
  }
)

# The same with a larger max_bins. In veltrask that setting also caps the rows
# per tree from which the leaves' quantiles are estimated (shared out over the
# leaves), so at 255 a depth-6 tree estimates each leaf's quantiles from about
# 4 rows; 4096 gives them about 64.
systems$veltrask_4096 <- systems$veltrask
systems$veltrask_4096$fit <- function(p, y, s, threads) {
  systems$veltrask$fit(p, y, modifyList(s, list(bins = 4096L)), threads)
}

# The same with max_bins left at the package's default (what a user gets).
systems$veltrask_default <- systems$veltrask
systems$veltrask_default$fit <- function(p, y, s, threads) {
  set.seed(s$seed)
  fit <- veltrask::veltrask(p$x, y, n_quantiles = s$K, n_rounds = s$rounds,
                            learning_rate = s$learning_rate, max_depth = s$max_depth,
                            min_node_size = s$min_node_size,
                            sample_fraction = s$sample_fraction, patience = s$rounds)
  list(model = fit, n_trees = fit$n_trees)
}

# The same fit with the build from before the training speed-up (run_one.R
# loads it from the library named by VELTRASK_BEFORE_LIB), for a before/after
# ratio measured in one run.
systems$veltrask_before <- systems$veltrask

# LightGBM: one quantile model per level, all sharing one binned Dataset.
systems$lightgbm <- list(
  label = "LightGBM (9 models)",
  threads_modes = c(1, NA),
  prepare = function(x) {
    list(x = as_code_matrix(x), categorical = which(vapply(x, is.factor, TRUE)))
  },
  fit = function(p, y, s, threads) {
    base <- list(objective = "quantile", learning_rate = s$learning_rate,
                 max_depth = s$max_depth, num_leaves = 2L^s$max_depth,
                 min_data_in_leaf = s$min_node_size, max_bin = s$bins,
                 bagging_fraction = s$sample_fraction, bagging_freq = 1L,
                 seed = s$seed, verbose = -1L)
    if (!is.na(threads)) base$num_threads <- threads
    dtrain <- lightgbm::lgb.Dataset(p$x, label = y, categorical_feature = p$categorical,
                                    params = list(max_bin = s$bins, verbose = -1L))
    models <- lapply(s$tau, function(a) {
      lightgbm::lgb.train(params = c(base, alpha = a), data = dtrain, nrounds = s$rounds,
                          verbose = -1L)
    })
    list(model = models, n_trees = s$rounds * length(s$tau))
  },
  predict = function(m, p, tau, monotone = FALSE) {
    vapply(m$model, function(b) predict(b, p$x), numeric(nrow(p$x)))
  }
)

# XGBoost: one booster with the multi-quantile objective (one tree per level
# per round).
systems$xgboost <- list(
  label = "XGBoost (multi-quantile)",
  threads_modes = c(1, NA),
  prepare = function(x) list(x = x),
  fit = function(p, y, s, threads) {
    nt <- if (is.na(threads)) NULL else threads
    dtrain <- if (is.null(nt)) xgboost::xgb.DMatrix(p$x, label = y)
              else xgboost::xgb.DMatrix(p$x, label = y, nthread = nt)
    params <- list(objective = "reg:quantileerror", quantile_alpha = s$tau,
                   tree_method = "hist", learning_rate = s$learning_rate,
                   max_depth = s$max_depth, min_child_weight = s$min_node_size,
                   subsample = s$sample_fraction, max_bin = s$bins, seed = s$seed)
    if (!is.null(nt)) params$nthread <- nt
    b <- xgboost::xgb.train(params = params, data = dtrain, nrounds = s$rounds,
                            verbose = 0)
    list(model = b, n_trees = s$rounds * length(s$tau))
  },
  predict = function(m, p, tau, monotone = FALSE) {
    q <- predict(m$model, xgboost::xgb.DMatrix(p$x))
    matrix(q, nrow = nrow(p$x))
  }
)

# grf: one quantile forest serves every level. It takes numeric features only,
# so categories enter as their integer codes; missing values are native.
systems$grf <- list(
  label = "grf quantile_forest",
  threads_modes = c(1, NA),
  prepare = function(x) list(x = as_code_matrix(x)),
  fit = function(p, y, s, threads) {
    nt <- if (is.na(threads)) NULL else threads
    f <- grf::quantile_forest(p$x, y, quantiles = s$tau, num.trees = s$forest_trees,
                              num.threads = nt, seed = s$seed)
    list(model = f, n_trees = s$forest_trees)
  },
  predict = function(m, p, tau, monotone = FALSE) {
    q <- predict(m$model, p$x, quantiles = tau)
    if (is.list(q)) q <- q$predictions
    unname(as.matrix(q))
  }
)

# quantregForest: one forest for every level; single-threaded by default. It
# refuses missing values (imputed here with the training median or most common
# level, as its documentation suggests) and factors of more than 53 levels
# (entered as integer codes).
systems$quantregForest <- list(
  label = "quantregForest",
  threads_modes = 1,
  prepare = function(x) x,
  fit = function(p, y, s, threads) {
    x <- qrf_inputs(p)
    f <- quantregForest::quantregForest(x$x, y, ntree = s$qrf_trees, nthreads = 1)
    f$bench_fill <- x$fill
    list(model = f, n_trees = s$qrf_trees)
  },
  predict = function(m, p, tau, monotone = FALSE) {
    x <- qrf_inputs(p, m$model$bench_fill)
    unname(as.matrix(predict(m$model, newdata = x$x, what = tau)))
  }
)

qrf_inputs <- function(x, fill = NULL) {
  if (is.null(fill)) {
    fill <- lapply(x, function(v) {
      if (is.factor(v)) names(which.max(table(v))) else stats::median(v, na.rm = TRUE)
    })
  }
  for (j in seq_along(x)) {
    v <- x[[j]]
    if (anyNA(v)) {
      v[is.na(v)] <- fill[[j]]
    }
    if (is.factor(v) && nlevels(v) > 32) v <- as.integer(v)
    x[[j]] <- v
  }
  list(x = x, fill = fill)
}
