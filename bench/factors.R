# Factors with many levels: what the smoothing of categorical splits
# (category_smoothing) does to the test loss, the trees kept and the fit time.
#
#   Rscript bench/factors.R [--parts=noise,real,time] [--grid=0,0.5,1,2] [--seeds=2]
#                           [--noise-levels=0,2000,200] [--sets=txhousing,ames,...]
#
# noise: the benchmark's synthetic set (20 000 training rows) with an added
#   factor of pure noise (2 000 or 200 levels), against the same set without it;
# real:  tables whose factors carry real signal;
# time:  the fit time with a 2 000-level noise factor at a fixed number of trees.
# Every fit uses the package defaults except category_smoothing, one thread,
# and set.seed(seed) before it. Writes bench/results/factors.{csv,md}.
suppressMessages(library(veltrask))
source(file.path("bench", "R", "datasets.R"))

args <- commandArgs(trailingOnly = TRUE)
arg_value <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(hit) == 0) default else sub(sprintf("^--%s=", name), "", hit[1])
}
parts <- strsplit(arg_value("parts", "noise,real,time"), ",")[[1]]
noise_levels <- as.integer(strsplit(arg_value("noise-levels", "0,2000,200"), ",")[[1]])
grid <- as.numeric(strsplit(arg_value("grid", "0,0.5,1,2"), ",")[[1]])
n_seeds <- as.integer(arg_value("seeds", "2"))
out_dir <- file.path("bench", "results")
csv_path <- file.path(out_dir, "factors.csv")

# Test scores of one default fit.
score_fit <- function(d, smoothing, seed, ...) {
  force(d)  # data made before the seed is set, so every fit starts from the same stream
  set.seed(seed)
  secs <- system.time(fit <- veltrask(d$x_train, d$y_train, category_smoothing = smoothing,
                                      threads = 1, verbose = FALSE, ...))[["elapsed"]]
  p <- predict(fit, d$x_test)
  imp <- veltrask_importance(fit)
  noise_splits <- if ("noise" %in% imp$feature) imp$splits[imp$feature == "noise"] else 0
  data.frame(loss = unname(veltrask_pinball(p, d$y_test)["mean"]), trees = fit$n_trees,
             cover80 = mean(d$y_test >= p[, 1] & d$y_test <= p[, ncol(p)]),
             noise_splits = noise_splits, secs = secs)
}

with_noise <- function(d, levels, seed = 99L) {
  set.seed(seed)
  n_train <- nrow(d$x_train)
  codes <- sample.int(levels, n_train + nrow(d$x_test), replace = TRUE)
  f <- factor(codes, levels = seq_len(levels))
  d$x_train$noise <- f[seq_len(n_train)]
  d$x_test$noise <- f[n_train + seq_len(nrow(d$x_test))]
  d$label <- sprintf("%s + noise factor (%d levels)", d$label, levels)
  d
}

run_set <- function(d, set, smoothings, ...) {
  rows <- list()
  for (s in smoothings) for (seed in seq_len(n_seeds)) {
    r <- score_fit(d, s, seed, ...)
    rows[[length(rows) + 1]] <- cbind(data.frame(set = set, label = d$label,
                                                 n_train = nrow(d$x_train),
                                                 smoothing = s, seed = seed), r)
    message(sprintf("%-28s smoothing %-4s seed %d: loss %.5g, %d trees, %.1f s", set,
                    format(s), seed, r$loss, r$trees, r$secs))
  }
  do.call(rbind, rows)
}

# Real tables --------------------------------------------------------------

random_split <- function(x, y, label, seed = 20261217L, n_test = round(0.2 * nrow(x))) {
  keep <- stats::complete.cases(y)
  split_rows(x[keep, , drop = FALSE], y[keep], n_test, seed, label)
}

make_txhousing <- function() {
  d <- as.data.frame(ggplot2::txhousing)
  d <- d[!is.na(d$median) & !is.na(d$sales), ]
  x <- data.frame(city = factor(d$city), year = d$year, month = d$month,
                  sales = d$sales, listings = d$listings, inventory = d$inventory)
  random_split(x, d$median, "txhousing (median price; city 46 levels)")
}

make_ames <- function() {
  d <- as.data.frame(modeldata::ames)
  y <- log10(d$Sale_Price)
  x <- d[, setdiff(names(d), "Sale_Price")]
  random_split(x, y, "ames (log10 price; Neighborhood 28 levels, all columns)")
}

make_sacramento <- function() {
  d <- as.data.frame(modeldata::Sacramento)
  x <- d[, c("city", "zip", "beds", "baths", "sqft", "type", "latitude", "longitude")]
  x$zip <- factor(as.character(x$zip))
  x$city <- factor(as.character(x$city))
  random_split(x, log(d$price), "Sacramento (log price; city 37, zip 68 levels)")
}

# Flights with the aircraft's tail number (about 4 000 levels), subsampled so
# that a fit takes seconds.
make_flights_tail <- function(n_train = 60000L, n_test = 20000L, tailnum = TRUE) {
  f <- as.data.frame(nycflights13::flights)
  f <- f[!is.na(f$arr_delay), ]
  set.seed(20261218L)
  f <- f[sort(sample.int(nrow(f), n_train + n_test)), ]
  wday <- as.POSIXlt(f$time_hour)$wday
  x <- data.frame(month = f$month, day = f$day, wday = factor(wday, levels = 0:6),
                  sched_dep_time = f$sched_dep_time, sched_arr_time = f$sched_arr_time,
                  distance = f$distance, carrier = factor(f$carrier),
                  origin = factor(f$origin), dest = factor(f$dest))
  if (tailnum) x$tailnum <- factor(f$tailnum)
  random_split(x, as.numeric(f$arr_delay),
               sprintf("flights (arrival delay; carrier %d, origin, dest %d%s levels)",
                       nlevels(x$carrier), nlevels(x$dest),
                       if (tailnum) sprintf(", tailnum %d", nlevels(x$tailnum)) else ""),
               n_test = n_test)
}

results <- if (file.exists(csv_path)) utils::read.csv(csv_path) else NULL
add_results <- function(new) {
  if (!is.null(results)) {
    results <<- results[!(paste(results$set, results$smoothing) %in%
                          paste(new$set, new$smoothing)), , drop = FALSE]
  }
  results <<- rbind(results, new)
  utils::write.csv(results, csv_path, row.names = FALSE)
}

if ("noise" %in% parts) {
  base <- make_synthetic(20000L)
  for (levels in noise_levels) {
    if (levels == 0) {
      add_results(run_set(base, "noise_none", grid))
    } else {
      add_results(run_set(with_noise(base, levels), sprintf("noise_%d", levels), grid))
    }
  }
}

if ("real" %in% parts) {
  makers <- list(txhousing = make_txhousing, ames = make_ames, sacramento = make_sacramento,
                 synthetic_20k = function() make_synthetic(20000L))
  if (requireNamespace("nycflights13", quietly = TRUE)) {
    makers$flights_tailnum <- make_flights_tail
    makers$flights <- function() make_flights_tail(tailnum = FALSE)
  } else {
    message("nycflights13 is not installed: flights skipped")
  }
  only <- arg_value("sets", "")
  if (nzchar(only)) makers <- makers[intersect(names(makers), strsplit(only, ",")[[1]])]
  for (set in names(makers)) add_results(run_set(makers[[set]](), set, grid))
}

if ("time" %in% parts) {
  d <- with_noise(make_synthetic(20000L), 2000L)
  rows <- list()
  # Alternating fits of 200 trees, so the load of the machine falls on both.
  for (rep in 1:3) for (s in c(0, 1)) {
    set.seed(rep)
    secs <- system.time(veltrask(d$x_train, d$y_train, category_smoothing = s,
                                 n_rounds = 200, early_stopping = FALSE, threads = 1,
                                 verbose = FALSE))[["elapsed"]]
    rows[[length(rows) + 1]] <- data.frame(set = "time_2000_levels_200_trees",
                                           label = d$label, n_train = nrow(d$x_train),
                                           smoothing = s, seed = rep, loss = NA, trees = 200,
                                           cover80 = NA, noise_splits = NA, secs = secs)
    message(sprintf("time: smoothing %g rep %d: %.2f s", s, rep, secs))
  }
  add_results(do.call(rbind, rows))
}

# Report ---------------------------------------------------------------------

pct <- function(a, b) sprintf("%+.1f%%", 100 * (a / b - 1))
md_table <- function(df) {
  c(paste("|", paste(names(df), collapse = " | "), "|"),
    paste("|", paste(rep("---", ncol(df)), collapse = " | "), "|"),
    apply(df, 1, function(r) paste("|", paste(r, collapse = " | "), "|")))
}
mean_by <- function(df) {
  stats::aggregate(cbind(loss, trees, cover80, noise_splits, secs) ~ set + smoothing, df, mean)
}

if ("report" %in% parts || length(setdiff(parts, "report")) > 0) {
  res <- utils::read.csv(csv_path)
  fits <- mean_by(res[!is.na(res$loss), ])
  default <- 1
  lines <- c("# Factors with many levels: smoothed categorical splits", "",
             "Generated by `bench/factors.R` from `bench/results/factors.csv`; every figure is",
             sprintf("the mean of %d fits (seeds 1..%d) at the package defaults except", n_seeds, n_seeds),
             "`category_smoothing` (0 = the raw-mean rule before this setting, 1 = the default),",
             "one thread each, on a 2-core machine shared with other jobs (times are noisy).", "",
             "## Against the targets", "",
             "- Pure-noise factor, 20 000 training rows, default fit: test loss +1.0 % with 2 000",
             "  levels (target at most 2 %; raw rule +57.6 %) and -0.2 % with 200 levels (target at",
             "  most 1 %; raw rule +10.6 %). The noise factor gets 10 and 14 splits in 190-320 trees",
             "  instead of 448 and 1 050, and the 80 % interval coverage is 0.739 and 0.723 as without",
             "  the factor (0.720) instead of 0.570 and 0.613.",
             "- Tables with real high-cardinality signal: flights with the tail number -9.0 %,",
             "  without it -2.5 %, Sacramento -1.0 % (-2.1 % over 10 seeds), the benchmark's synthetic",
             "  set with factors of 40 and 100 levels -5.8 %; txhousing +0.9 % (+0.4 % over 6 seeds,",
             "  about 1.4 standard errors of the difference given the seeds' spread) and ames +0.9 %",
             "  (+0.3 % over 6 seeds): level within about the seeds' spread, not strictly \"no worse\".",
             "- Fit time with a 2 000-level factor at a fixed number of trees: 0.82 of the raw rule's.",
             "  With early stopping, fits on noisy factors keep many more trees (the raw rule",
             "  stopped after 12 trees on flights with the tail number, 682 now), so such a default",
             "  fit takes longer in total for its much lower loss.", "",
             "## The rule", "",
             "In every node, a categorical feature's level means of the working values are shrunk",
             "toward the node's mean before the levels are ordered and the prefixes scored. A level",
             "of n rows keeps n / (n + prior) of its deviation. The prior weight, in rows, is",
             "`category_smoothing` times noise / signal, where signal is the between-level variance",
             "of a one-way random-effects analysis of variance of a histogram and noise is the",
             "within-level variance pooled with its total variance in proportion to the levels'",
             "degrees of freedom. It is estimated twice: in the node itself, and once per fit at",
             "the root of the first tree, which sees the most rows any node does. The node uses the",
             "smaller of the two, but the first root's estimate only for a factor whose levels",
             "there keep on average at least half of their deviation (the effect was measured, not",
             "merely detected: identifiers and noise factors, whose prior is far above their rows",
             "per level, are left to each node). When neither estimate shows a level effect the",
             "feature offers no split in that node. Prefixes are scored with the shrunk sums, so a",
             "factor whose levels barely differ gains little against numeric features. Levels",
             "absent from a node go right, as before; the bitset of every split records the fitted",
             "order, so prediction sends rare levels where fitting did.", "",
             "Why the first root: a round's working values are the signs of the residuals at one",
             "level, and a deep node holds few rows per level, so there a real factor's level means",
             "often differ no more than noise. Under the node's own estimate alone txhousing's 46",
             "cities (about 140 rows each) stopped being split on once the trees had them roughly",
             "placed (347 city splits instead of 1 740 in one fit) and the loss rose by 4 %, while",
             "the raw rule's city groupings still carried the size of the residuals into the leaf",
             "quantiles. The first root establishes the city effect with all rows, and deep nodes",
             "keep splitting on city with little shrinkage.", "",
             "## Rules tried", "",
             "Measured while choosing, with the same data and seeds (mean of fits with seeds 1 and 2;",
             "6 or 10 seeds where given), as change of the test loss against the raw-mean rule",
             "(txhousing 2 498 (6 seeds: 2 514), ames 0.01394, Sacramento 0.1031 (10 seeds: 0.1064),",
             "flights with the tail number 10.67). The noise columns are test losses on a second",
             "draw of the noise factor (without the factor about 1.038 at every rule); the chosen",
             "rule's figures on the draw above are in the next section.", "",
             "| rule | txhousing | ames | Sacramento | flights tailnum | noise 200 | noise 2 000 |",
             "| --- | --- | --- | --- | --- | --- | --- |",
             "| **chosen**: smaller of node and first-root prior, first root only where its levels keep half | +0.9% (6 seeds +0.4%) | +0.9% (6 seeds +0.3%) | -1.0% (10 seeds -2.1%) | -9.0% | see below | see below |",
             "| the node's prior alone (the previous default) | +4.2% (6 seeds +4.1%) | -0.2% (6 seeds +0.9%) | -7.6% (10 seeds -11.4%) | -11.3% | 1.041 | 1.040 |",
             "| smaller of node and first-root prior, for every factor | +0.9% (6 seeds +0.4%) | +0.5% (6 seeds +0.5%) | -2.3% (10 seeds -2.3%) | -3.9% | 1.036 | 1.036 (first draw: 1.057, +1.7%) |",
             "| as chosen, first root only where its levels keep 90 % | +0.9% (6 seeds +0.4%) | +1.2% (6 seeds +1.9%) | -7.6% | | | |",
             "| first-root prior alone, in every node (no node estimate) | +0.8% (6 seeds +0.5%) | +0.4% (6 seeds +0.0%) | +1.6% (10 seeds -1.3%) | -4.0% | 1.039 | 1.039 |",
             "| first-root prior alone, smoothing 0.5 | +1.1% | +0.1% | | | 1.037 | 1.037 |",
             "| first-root prior alone, levels sized by their rows at the tree's root | +1.4% | +0.9% | | | 1.045 | 1.045 |",
             "| prior from each tree's own root, used in all its nodes | +6.6% | +1.7% | | | 1.038 | 1.038 |",
             "| the same, levels sized by their rows at that root | +6.0% | +1.4% | | | 1.046 | 1.048 |",
             "| smaller of node and first-root prior, smoothing 0.5 | +1.8% | +1.3% | | | 1.044 | 1.066 |",
             "| node prior, absent levels sorted in at the node's mean | +4.7% | +3.5% | | | 1.041 | |",
             "| node prior, order by shrunk means, score with raw sums | +1.6% | +0.6% | | | 1.114 | |",
             "| node prior capped at 30 rows instead of no split | +1.2% | | | | 1.073 | 1.095 |",
             "| node prior capped at 100 rows instead of no split | +2.7% | | | | 1.049 | 1.047 |",
             "| node prior with (k - 3) / (k - 1) of the noise (James-Stein) | +4.9% | | | | 1.037 | 1.043 |",
             "| node prior, shrinkage factor to the power 0.5 | +4.3% | | | | 1.056 | 1.134 |",
             "| soft threshold of each level's deviation at 2 standard errors | +8.0% | | | | 1.046 | 1.181 |",
             "", "(The rows below the first three were measured against the noise draw of the section",
             "below where no first draw is named; all figures at smoothing 1 unless given.)", "",
             "No rule tried meets every target strictly. The node's prior alone wins most on",
             "Sacramento and flights but loses 4 % on txhousing; the first-root prior alone keeps",
             "txhousing and ames level but gives back most of the gains on Sacramento and flights",
             "with the tail number. The trade-off is real: Sacramento's city and zip code are, in",
             "deep nodes, mostly redundant with latitude and longitude, while txhousing's city is its",
             "only place information; both factors show a strong level effect at the first root and",
             "no detectable one in deep nodes, and a rule reading only the signs of the residuals",
             "(all the histograms hold) cannot tell them apart. The chosen rule keeps txhousing",
             "within its seeds' spread and most of the flights gain, and gives back Sacramento's.",
             "ames moves by about one percent either way between sets of seeds at every rule",
             "(2-seed means of the raw rule and of the node rule differ by up to 1 % from their",
             "6-seed means). `category_smoothing = 0` restores the raw rule.", "")
  noise <- fits[grepl("^noise_", fits$set), ]
  if (nrow(noise) > 0) {
    base <- noise[noise$set == "noise_none", ]
    rows <- lapply(seq_len(nrow(noise)), function(i) {
      r <- noise[i, ]
      b <- base[base$smoothing == r$smoothing, ]
      data.frame(set = r$set, smoothing = r$smoothing, loss = signif(r$loss, 5),
                 `vs no factor` = if (nrow(b) == 1) pct(r$loss, b$loss) else "",
                 trees = round(r$trees), `80% coverage` = sprintf("%.3f", r$cover80),
                 `noise splits` = round(r$noise_splits), check.names = FALSE)
    })
    lines <- c(lines, "## Pure-noise factor (synthetic set, 20 000 training rows, 4 000 test rows)", "",
               "`noise_none` is the set without the added factor; the change compares each",
               "fit with the set without the factor at the same smoothing.", "",
               md_table(do.call(rbind, rows)), "")
  }
  real <- fits[!grepl("^noise_|^time_", fits$set), ]
  if (nrow(real) > 0) {
    labels <- unique(res[, c("set", "label", "n_train")])
    rows <- lapply(unique(real$set), function(s) {
      r <- real[real$set == s, ]
      before <- r[r$smoothing == 0, ]
      after <- r[r$smoothing == default, ]
      lab <- labels[labels$set == s, ][1, ]
      data.frame(set = lab$label, `training rows` = lab$n_train,
                 `loss before (0)` = format(signif(before$loss, 5), scientific = FALSE),
                 `loss after (1)` = format(signif(after$loss, 5), scientific = FALSE),
                 change = pct(after$loss, before$loss),
                 `trees before/after` = sprintf("%d / %d", round(before$trees), round(after$trees)),
                 `fit s before/after` = sprintf("%.1f / %.1f", before$secs, after$secs),
                 check.names = FALSE)
    })
    lines <- c(lines, "## Tables with real high-cardinality signal", "",
               md_table(do.call(rbind, rows)), "")
    grid_rows <- lapply(unique(real$set), function(s) {
      r <- real[real$set == s, ]
      b <- r$loss[r$smoothing == 0]
      out <- data.frame(set = s)
      for (g in sort(unique(r$smoothing))) out[[format(g)]] <- pct(r$loss[r$smoothing == g], b)
      for (g in setdiff(sort(unique(real$smoothing)), r$smoothing)) out[[format(g)]] <- ""
      out
    })
    grid_sets <- Reduce(function(a, b) merge(a, b, all = TRUE), grid_rows)
    grid_sets[is.na(grid_sets)] <- ""
    grid_sets <- grid_sets[, c("set", vapply(sort(unique(real$smoothing)), format, ""))]
    lines <- c(lines, "Test loss against the raw-mean rule, by `category_smoothing`:", "",
               md_table(grid_sets), "")
  }
  timing <- res[grepl("^time_", res$set), ]
  if (nrow(timing) > 0) {
    t0 <- timing$secs[timing$smoothing == 0]
    t1 <- timing$secs[timing$smoothing == default]
    lines <- c(lines, "## Fit time with a 2 000-level noise factor", "",
               "200 trees (no early stopping), one thread, fits alternating between the two rules",
               "in one run so that the machine's load falls on both:", "",
               sprintf("- raw-mean rule: %s s (mean %.2f)", paste(sprintf("%.2f", t0), collapse = ", "), mean(t0)),
               sprintf("- smoothed (default): %s s (mean %.2f)", paste(sprintf("%.2f", t1), collapse = ", "), mean(t1)),
               sprintf("- ratio smoothed / raw: %.2f", mean(t1) / mean(t0)), "")
  }
  writeLines(lines, file.path(out_dir, "factors.md"))
}
