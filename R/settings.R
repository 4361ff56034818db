# Every tuning setting, once: its default, its bounds and what it does. The
# argument checks of veltrask() and veltrask_cv() read their bounds from here,
# veltrask_settings() shows the table to users, and a test keeps the defaults
# in the functions' signatures equal to the defaults here.
#
# Who checks what: these bounds are the rules for user input, checked in R
# with messages that name the argument. The native side re-checks only what
# guards memory (sizes it allocates from, such as the bin and level limits in
# src/bridge/limits.h) and throws if R ever hands it something else.

setting <- function(name, default, kind, min, max, help, min_open = FALSE) {
  data.frame(name = name, default = default, kind = kind, min = min, max = max,
             min_open = min_open, help = help, stringsAsFactors = FALSE)
}

settings_table <- rbind(
  setting("n_quantiles", 9, "whole", 1, 1000,
          "the number K of quantile levels; the levels are k / (K + 1) unless `quantiles` gives them"),
  setting("quantiles", NA, "levels", 0, 1, min_open = TRUE,
          "the quantile levels to fit, distinct and strictly between 0 and 1, at most 1000, in any order (sorted for the fit; NA: k / (K + 1))"),
  setting("n_rounds", NA, "whole", 0, .Machine$integer.max,
          "the largest number of boosting rounds; every round adds one tree (NA: 5000 when stopping early, else 100)"),
  # A leaf moves its rows by learning_rate times a quantile of their
  # residuals: 1 lands on that quantile, more overshoots it, and from about 2
  # on every round makes the fit worse until it overflows.
  setting("learning_rate", 0.1, "number", 0, 1, min_open = TRUE,
          "shrinkage of every tree's contribution: 1 moves a leaf's rows onto the quantile of their residuals, less moves them part of the way"),
  setting("max_depth", NA, "whole", 0, 64,
          "the depth of the trees (0: a single leaf; NA: 4 below 30 000 training rows, 6 from there)"),
  setting("min_node_size", 20, "whole", 1, .Machine$integer.max,
          "the fewest training rows a child of a split may get"),
  setting("sample_fraction", 0.8, "number", 0, 1, min_open = TRUE,
          "the share of the training rows each tree is grown on, drawn anew for every tree"),
  setting("max_bins", 255, "whole", 2, 2^20, "the number of bins of a numeric feature"),
  setting("patience", 30, "whole", 0, .Machine$integer.max,
          "rounds without a lower held-out, validation (or cross-validation) score after which training stops"),
  setting("tolerance", 0, "number", 0, 1,
          "early stopping also stops once the last `patience` rounds lowered the best held-out or validation loss (or cross-validation loss) by less than this share of it (0: patience alone)"),
  setting("leaf_budget", Inf, "budget", 1, Inf,
          "the sampled rows of a tree its leaf quantiles come from (Inf: all of them)"),
  setting("category_smoothing", 1, "number", 0, 1e6,
          "how strongly a categorical split shrinks each level's mean toward the node's before ordering the levels, in units of the noise-to-signal ratio estimated in the node or, where smaller, at the first tree's root (0: raw means)"),
  setting("feature_fraction", 1, "number", 0, 1, min_open = TRUE,
          "the share of the features each tree may split on, drawn anew for every tree (1: all)"),
  setting("monotone_constraints", NA, "constraints", -1, 1,
          "per numeric or ordered feature, 1 (predictions never fall as it grows), -1 (never rise) or 0 (free), at every level (NA: none)"),
  # A flag, shown as 0 (FALSE) or 1 (TRUE).
  setting("exact_sums", 0, "flag", 0, 1,
          "TRUE sums the node histograms exactly, so that the same rows grow the same trees however they are spread over MPI ranks (no case weights); FALSE (0) sums in single precision")
)

setting_names <- settings_table$name

# Deeper trees pay on larger tables. On the benchmark's sets of 43 000 rows
# and more (bench/results/defaults-depth.md) depth 6 gave a test loss within
# 1.2 % of depth 4's or well below it (3.7 % on the flights table) from fewer
# trees and less time; on the sets of up to 23 000 rows depth 4 was as good
# or better (up to 9 % on a 10 000-row one). The threshold lies between.
default_depth <- function(n) if (n >= rows_for_deep_trees) 6 else 4

rows_for_deep_trees <- 30000

veltrask_settings <- function() {
  out <- settings_table
  out$kind <- NULL
  out$min_open <- NULL
  out
}

# The settings in `values` (a named list holding every setting), checked
# against the table.
check_settings <- function(values) {
  out <- lapply(seq_len(nrow(settings_table)), function(i) {
    row <- settings_table[i, ]
    value <- values[[row$name]]
    if (row$kind == "budget") {
      check_leaf_budget(value)
    } else if (row$kind == "constraints") {
      check_monotone_constraints(value)
    } else if (row$kind == "levels") {
      # As many levels as n_quantiles allows.
      check_fit_levels(value, row$name, settings_table$max[settings_table$name == "n_quantiles"])
    } else if (row$kind == "flag") {
      check_flag(value, row$name)
    } else if (row$kind == "whole") {
      check_whole(value, row$name, row$min, row$max)
    } else {
      check_number(value, row$name, row$min, row$max, min_open = row$min_open)
    }
  })
  names(out) <- setting_names
  out
}

# `quantiles` and `n_quantiles` name one thing: given levels set K, and a K
# given with them must be their number. Levels equal to k / (K + 1) are that
# grid, so they fit exactly as `n_quantiles = K` does.
settle_levels <- function(settings, n_given) {
  levels <- settings$quantiles
  if (is.null(levels)) return(settings)
  k <- length(levels)
  if (n_given && settings$n_quantiles != k) {
    stop_arg(sprintf("`quantiles` holds %d level%s but `n_quantiles` is %d: give one of them (the levels set K)",
                     k, if (k == 1) "" else "s", settings$n_quantiles))
  }
  settings$n_quantiles <- k
  if (identical(float_value(levels), float_value(seq_len(k) / (k + 1)))) {
    settings["quantiles"] <- list(NULL)
  }
  settings
}

# The settings as the caller of `frame` (a function with one argument per
# setting) gave them.
settings_in <- function(frame) mget(setting_names, envir = frame)
