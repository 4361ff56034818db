# LightGBM as a user of quantile regression fits it: one model per level
# (objective "quantile", alpha = the level), all sharing one binned Dataset,
# one thread unless told. Used by bench/defaults.R, bench/defaults_cores.R and
# bench/distribution_accuracy.R.

# Factors as integer codes, numeric columns as doubles, NA kept.
as_code_matrix <- function(x) {
  m <- vapply(x, function(v) as.double(if (is.factor(v)) as.integer(v) else v),
              numeric(nrow(x)))
  if (!is.matrix(m)) m <- matrix(m, nrow = nrow(x), dimnames = list(NULL, names(x)))
  m
}

lightgbm_configs <- list(
  lgb_defaults = list(),
  lgb_lr0.05_31 = list(learning_rate = 0.05, num_leaves = 31L, stop = TRUE),
  lgb_lr0.05_63 = list(learning_rate = 0.05, num_leaves = 63L, stop = TRUE),
  lgb_lr0.1_31 = list(learning_rate = 0.1, num_leaves = 31L, stop = TRUE),
  lgb_lr0.1_63 = list(learning_rate = 0.1, num_leaves = 63L, stop = TRUE)
)

# Defaults: 100 rounds and every other parameter at LightGBM's default. The
# grid stops each level early on 10 % of the training rows (the same rows for
# every level), 50 rounds of patience, at most 2000 rounds. `threads` is
# LightGBM's num_threads.
fit_lightgbm <- function(cfg, x, y, seed, tau = (1:9) / 10, threads = 1L) {
  m <- as_code_matrix(x)
  # NULL rather than an empty vector, which LightGBM warns about.
  cat_cols <- which(vapply(x, is.factor, TRUE))
  if (length(cat_cols) == 0) cat_cols <- NULL
  stop_early <- isTRUE(cfg$stop)
  cfg$stop <- NULL
  base <- c(list(objective = "quantile", num_threads = as.integer(threads), seed = seed,
                 verbose = -1L), cfg)
  held <- if (stop_early) sort(sample.int(nrow(m), round(0.1 * nrow(m))))
  rows <- if (stop_early) -held else seq_len(nrow(m))
  dtrain <- lightgbm::lgb.Dataset(m[rows, , drop = FALSE], label = y[rows],
                                  categorical_feature = cat_cols, params = list(verbose = -1L))
  dvalid <- if (stop_early) {
    lightgbm::lgb.Dataset.create.valid(dtrain, m[held, , drop = FALSE], label = y[held])
  }
  models <- lapply(tau, function(a) {
    if (stop_early) {
      lightgbm::lgb.train(params = c(base, alpha = a, metric = "quantile"), data = dtrain,
                          nrounds = 2000L, valids = list(valid = dvalid),
                          early_stopping_rounds = 50L, verbose = -1L)
    } else {
      lightgbm::lgb.train(params = c(base, alpha = a), data = dtrain, nrounds = 100L,
                          verbose = -1L)
    }
  })
  n_trees <- sum(vapply(models, function(b) {
    if (stop_early) b$best_iter else b$current_iter()
  }, 0))
  list(predict = function(newx) {
    nm <- as_code_matrix(newx)
    vapply(models, function(b) predict(b, nm), numeric(nrow(nm)))
  }, n_trees = n_trees)
}
