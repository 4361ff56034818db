# What exact histogram sums (`exact_sums = TRUE`) change in one process.
#   Rscript bench/exact_sums.R [SEEDS]
# For each data set (the synthetic 100k set and diamonds) and seed (1 .. SEEDS,
# default 3): veltrask() with its defaults on one thread, with float and with
# exact sums, and the mean test pinball loss of each and the trees it kept.
# Writes bench/results/exact-sums.md. Times are not measured: the cost is in
# instructions (bench/profile/tree_profile.sh, see the results file).
args <- commandArgs(trailingOnly = TRUE)
seeds <- if (length(args) >= 1) seq_len(as.integer(args[1])) else 1:3
source(file.path("bench", "R", "datasets.R"))
suppressPackageStartupMessages(library(veltrask))

rows <- list()
for (name in c("synth_100k", "diamonds")) {
  d <- load_dataset(name)
  for (seed in seeds) {
    for (exact in c(FALSE, TRUE)) {
      set.seed(seed)
      fit <- veltrask(d$x_train, d$y_train, threads = 1, exact_sums = exact, verbose = FALSE)
      loss <- mean(veltrask_pinball(predict(fit, d$x_test), d$y_test))
      rows[[length(rows) + 1]] <- data.frame(data = name, seed = seed, exact = exact,
                                             trees = fit$n_trees, loss = loss)
      cat(name, seed, exact, loss, "\n")
    }
  }
}
res <- do.call(rbind, rows)
float <- res[!res$exact, ]
exact <- res[res$exact, ]
pair <- data.frame(data = float$data, seed = float$seed, trees_float = float$trees,
                   trees_exact = exact$trees, loss_float = signif(float$loss, 6),
                   loss_exact = signif(exact$loss, 6),
                   change_pct = round(100 * (exact$loss / float$loss - 1), 3))
by_set <- aggregate(change_pct ~ data, pair, mean)
out <- c("# Exact histogram sums: test pinball loss, one process",
         "",
         sprintf("`Rscript bench/exact_sums.R %d` (veltrask() defaults, one thread, seeds 1..%d).",
                 length(seeds), length(seeds)),
         "",
         knitr::kable(pair, format = "pipe"),
         "",
         "Mean change of the test loss by data set (%):",
         "",
         knitr::kable(by_set, format = "pipe"))
writeLines(out, file.path("bench", "results", "exact-sums.md"))
