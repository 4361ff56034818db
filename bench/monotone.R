# What a monotone constraint costs where the truth is monotone: the log price
# of diamonds (the benchmark's split, bench/R/datasets.R) with veltrask's
# defaults, unconstrained and with `carat` constrained to raise the price, over
# a few seeds. Reports the test pinball loss (mean over the nine deciles) and
# CRPS of both, and how often the unconstrained fit's deciles fall somewhere
# along a grid of carat on test rows (the other features held).
#   Rscript bench/monotone.R [SEEDS]
# SEEDS (default 10) fits each variant with seeds 1 .. SEEDS. Uses the veltrask
# on R_LIBS / .libPaths(); run from the repository root. Accuracy only: the
# times written beside it come from a shared machine.
args <- commandArgs(trailingOnly = TRUE)
seeds <- seq_len(if (length(args) >= 1) as.integer(args[1]) else 10)
suppressPackageStartupMessages(library(veltrask))
source(file.path("bench", "R", "datasets.R"))

data <- make_diamonds()
levels <- (1:9) / 10
pinball <- function(y, q) {
  mean(vapply(seq_along(levels), function(k) {
    d <- y - q[, k]
    mean(d * (levels[k] - (d < 0)))
  }, 0))
}
# Rows of the test set whose deciles fall anywhere along carat.
set.seed(99)
probe <- data$x_test[sample(nrow(data$x_test), 200), ]
carat_grid <- seq(min(data$x_train$carat), stats::quantile(data$x_train$carat, 0.99),
                  length.out = 60)
falls <- function(fit) {
  mean(vapply(seq_len(nrow(probe)), function(i) {
    along <- probe[rep(i, length(carat_grid)), ]
    along$carat <- carat_grid
    any(diff(predict(fit, along)) < 0)
  }, TRUE))
}

variants <- list(free = NULL, carat = c(carat = 1))
rows <- list()
for (seed in seeds) {
  for (name in names(variants)) {
    set.seed(seed)
    t0 <- proc.time()
    fit <- veltrask(data$x_train, data$y_train, monotone_constraints = variants[[name]],
                    threads = 1)
    cpu <- sum((proc.time() - t0)[c("user.self", "sys.self")])
    q <- predict(fit, data$x_test)
    crps <- veltrask_crps(q, data$y_test)
    rows[[length(rows) + 1]] <- data.frame(
      seed = seed, constraint = name, trees = fit$n_trees, pinball = pinball(data$y_test, q),
      crps = crps, falls = falls(fit), cpu = cpu,
      stringsAsFactors = FALSE)
    print(rows[[length(rows)]])
  }
}
runs <- do.call(rbind, rows)
free <- runs[runs$constraint == "free", ]
carat <- runs[runs$constraint == "carat", ]
ratio <- mean(carat$pinball) / mean(free$pinball)
per_seed <- carat$pinball / free$pinball

fmt <- function(x, d = 5) formatC(x, digits = d, format = "fg")
out <- c(
  "# Monotone constraints: the cost on diamonds",
  "",
  "The log price of diamonds (the benchmark's split: 43 152 training rows,",
  "10 788 test rows; carat, depth, table, x, y, z numeric, cut, color, clarity",
  "categorical), veltrask's defaults (depth 6, early stopping on 10 % held-out",
  "rows), unconstrained and with `monotone_constraints = c(carat = 1)`. The",
  "truth is monotone in carat (a heavier stone of the same cut, colour,",
  "clarity and dimensions does not cost less), though x, y and z, which",
  "follow carat closely, stay free.",
  "",
  sprintf("Command: `Rscript bench/monotone.R %d` (one thread; %s).", length(seeds),
          format(Sys.Date())),
  "",
  "| seed | constraint | trees | test pinball (mean of 9 deciles) | test CRPS | probe rows whose deciles fall along carat | fit CPU s |",
  "|---:|---|---:|---:|---:|---:|---:|",
  sprintf("| %d | %s | %d | %s | %s | %.0f %% | %.0f |", runs$seed, runs$constraint, runs$trees,
          fmt(runs$pinball), fmt(runs$crps), 100 * runs$falls, runs$cpu),
  "",
  sprintf("Constrained against free, mean test pinball loss over the %d seeds: %s (%+.2f %%); per seed %s (mean %+.2f %%, standard error %.2f %%).",
          length(seeds), fmt(ratio, 5), 100 * (ratio - 1),
          paste(sprintf("%+.2f %%", 100 * (per_seed - 1)), collapse = ", "),
          100 * (mean(per_seed) - 1), 100 * stats::sd(per_seed) / sqrt(length(per_seed))),
  sprintf("CRPS: %+.2f %%.", 100 * (mean(carat$crps) / mean(free$crps) - 1)),
  "",
  "\"Fall along carat\": for 200 test rows, the deciles predicted on 60 values",
  "of carat from the smallest to the 99th percentile, the row's other features",
  "held; the share of rows where some decile is lower at a larger carat. The",
  "constrained fit has none (the package's tests check it at every level).",
  "The CPU times come from a shared machine and are not a result."
)
writeLines(out, file.path("bench", "results", "monotone.md"))
cat(out, sep = "\n")
