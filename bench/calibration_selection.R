# Do the rows that choose the number of trees calibrate a fit as well as
# fresh rows would? On tables with a few hundred held-out rows, for each
# split of a table in halves (and the same split with the halves swapped),
# several random held-out parts of the fitting half: the model grown on the
# rest with early stopping on the held-out rows, its 90 % intervals on the
# test half calibrated (the package's shifts) from
#   selected    the held-out rows' quantiles at the round they chose
#   crossfit    the same rows cross-fitted: each half of them at the round
#               the other half chose (the package default)
#   unselected  the held-out rows, with the round chosen on as many fresh
#               rows of the test half instead (they chose nothing)
#   fresh       as many fresh rows of the test half (the rest of which is
#               scored; every figure is on those rows)
# and the models' mean pinball loss on the held-out rows and on the test rows.
# Then the same on a simulation small enough for the choice to matter: 600
# and 1500 training rows (60 and 150 held out) of y = 2 sin(3 x1) + x2 +
# (0.3 + x3) t_5 with five uniform features, a new draw of 4000 test rows
# each repetition.
#   R_LIBS=<veltrask library>:bench/lib Rscript bench/calibration_selection.R [--draws=6]
# Needs the packages of bench/R/calibration_tables.R. Writes
# bench/results/calibration-selection.md.
suppressPackageStartupMessages(library(veltrask))
source(file.path("bench", "R", "calibration_tables.R"))
args <- commandArgs(trailingOnly = TRUE)
draw_arg <- sub("^--draws=", "", grep("^--draws=", args, value = TRUE))
draws <- if (length(draw_arg)) as.integer(draw_arg) else 6
ns <- asNamespace("veltrask")
threads <- 2
tables <- c("chicago", "star")

covered90 <- function(model, calibration, q, y) {
  f <- model
  f$calibration <- calibration
  iv <- ns$predict_distribution(f, q, "interval", level = 0.9, finished = TRUE)
  mean(y >= iv[, 1] & y <= iv[, 2])
}
calibrate_on <- function(model, q, y) {
  ns$make_calibration(q, y, ns$model_levels(model), ns$fit_tails(model), "shift", "rows")
}
pinball <- function(model, q, y) {
  grid <- ns$model_levels(model)
  mean(vapply(seq_along(grid), function(k) {
    u <- y - q[, k]
    mean(u * grid[k] - pmin(u, 0))
  }, 0))
}

rows <- NULL
for (table in tables) {
  d <- calibration_tables[[table]]()
  for (seed in 1:3) {
    parts <- split_table(d, seed)
    for (swapped in c(FALSE, TRUE)) {
      train <- if (swapped) parts$test else parts$train
      test <- if (swapped) parts$train else parts$test
      n <- nrow(train)
      depth <- ns$default_depth(n)
      for (r in seq_len(draws)) {
        set.seed(1000 * seed + r)
        held <- sort(sample.int(n, round(0.1 * n)))
        pick <- sample(nrow(test), length(held))
        scored <- setdiff(seq_len(nrow(test)), pick)
        set.seed(r)
        own <- veltrask(y ~ ., train[-held, ], valid = train[held, ], max_depth = depth,
                        support = "continuous", threads = threads)
        set.seed(r)
        other <- veltrask(y ~ ., train[-held, ], valid = test[pick, ], max_depth = depth,
                          support = "continuous", calibrate = FALSE, threads = threads)
        q_held <- unname(predict(own, train[held, ], calibrated = FALSE))
        q_test <- unname(predict(own, test, calibrated = FALSE))
        q_held_other <- unname(predict(other, train[held, ]))
        q_test_other <- unname(predict(other, test))
        y_held <- train$y[held]
        y <- test$y[scored]
        rows <- rbind(rows, data.frame(
          table = table, seed = seed, halves = if (swapped) "swapped" else "as split",
          draw = r, n_held = length(held), trees = own$n_trees,
          selected = covered90(own, calibrate_on(own, q_held, y_held), q_test[scored, ], y),
          crossfit = covered90(own, own$calibration, q_test[scored, ], y),
          unselected = covered90(other, calibrate_on(other, q_held_other, y_held),
                                 q_test_other[scored, ], y),
          fresh = covered90(own, calibrate_on(own, q_test[pick, ], test$y[pick]),
                            q_test[scored, ], y),
          loss_held = pinball(own, q_held, y_held), loss_test = pinball(own, q_test[scored, ], y)))
        cat(table, seed, swapped, r, "\n")
      }
    }
  }
}

means <- stats::aggregate(cbind(trees, selected, crossfit, unselected, fresh, loss_held, loss_test) ~
                            table + seed + halves, rows, mean)
means <- means[order(means$table, means$seed, means$halves), ]
overall <- stats::aggregate(cbind(selected, crossfit, unselected, fresh) ~ table, rows, mean)
fmt <- function(v, digits) formatC(v, format = "f", digits = digits)
lines <- c(
  "# Held-out rows that chose the number of trees, as calibration rows",
  "",
  sprintf("`Rscript bench/calibration_selection.R --draws=%d` on %s (R %s, veltrask %s), %d threads;",
          draws, format(Sys.Date()), getRversion(), packageVersion("veltrask"), threads),
  "see the script's header. Coverage of the calibrated 90 % intervals on the scored test rows,",
  "mean over the held-out draws; `loss_held` and `loss_test` the model's mean pinball loss there.",
  "",
  "| table | seed | halves | trees | selected | crossfit | unselected | fresh | loss_held | loss_test |",
  "| --- | ---: | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |",
  sprintf("| %s | %d | %s | %.0f | %s | %s | %s | %s | %s | %s |", means$table, means$seed,
          means$halves, means$trees, fmt(means$selected, 3), fmt(means$crossfit, 3),
          fmt(means$unselected, 3), fmt(means$fresh, 3), fmt(means$loss_held, 4),
          fmt(means$loss_test, 4)),
  "",
  "Over all splits, both ways round:",
  "",
  "| table | selected | crossfit | unselected | fresh |",
  "| --- | ---: | ---: | ---: | ---: |",
  sprintf("| %s | %s | %s | %s | %s |", overall$table, fmt(overall$selected, 3),
          fmt(overall$crossfit, 3), fmt(overall$unselected, 3), fmt(overall$fresh, 3)))
simulate <- function(n) {
  x <- matrix(runif(n * 5), n)
  data.frame(x, y = 2 * sin(3 * x[, 1]) + x[, 2] + (0.3 + x[, 3]) * stats::rt(n, 5))
}
sim_rows <- NULL
for (n_train in c(600, 1500)) {
  for (r in seq_len(60)) {
    set.seed(r)
    train <- simulate(n_train)
    test <- simulate(4000)
    held <- sort(sample.int(n_train, round(0.1 * n_train)))
    pick <- sample(nrow(test), length(held))
    scored <- setdiff(seq_len(nrow(test)), pick)
    set.seed(r)
    own <- veltrask(y ~ ., train[-held, ], valid = train[held, ], support = "continuous",
                    threads = threads)
    set.seed(r)
    other <- veltrask(y ~ ., train[-held, ], valid = test[pick, ], support = "continuous",
                      calibrate = FALSE, threads = threads)
    q_held <- unname(predict(own, train[held, ], calibrated = FALSE))
    q_test <- unname(predict(own, test, calibrated = FALSE))
    y <- test$y[scored]
    sim_rows <- rbind(sim_rows, data.frame(
      n_train = n_train, rep = r,
      selected = covered90(own, calibrate_on(own, q_held, train$y[held]), q_test[scored, ], y),
      crossfit = covered90(own, own$calibration, q_test[scored, ], y),
      unselected = covered90(other, calibrate_on(other, unname(predict(other, train[held, ])),
                                                 train$y[held]),
                             unname(predict(other, test))[scored, ], y),
      fresh = covered90(own, calibrate_on(own, q_test[pick, ], test$y[pick]), q_test[scored, ], y)))
  }
  cat("simulated", n_train, "\n")
}
sim <- stats::aggregate(cbind(selected, crossfit, unselected, fresh) ~ n_train, sim_rows, mean)
paired_se <- function(v) stats::sd(v) / sqrt(length(v))
sim$se_crossfit_gain <- vapply(sim$n_train, function(m) {
  with(sim_rows[sim_rows$n_train == m, ], paired_se(crossfit - selected))
}, 0)
sim$crossfit_gain <- sim$crossfit - sim$selected
lines <- c(lines, "",
  "Simulated (60 repetitions each; `crossfit_gain` is crossfit - selected, with its standard error):",
  "",
  "| training rows | held out | selected | crossfit | unselected | fresh | crossfit_gain | se |",
  "| ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |",
  sprintf("| %d | %d | %s | %s | %s | %s | %s | %s |", sim$n_train, round(0.1 * sim$n_train),
          fmt(sim$selected, 3), fmt(sim$crossfit, 3), fmt(sim$unselected, 3), fmt(sim$fresh, 3),
          fmt(sim$crossfit_gain, 4), fmt(sim$se_crossfit_gain, 4)))
dir.create(file.path("bench", "results"), showWarnings = FALSE)
utils::write.csv(rows, file.path("bench", "results", "calibration-selection.csv"), row.names = FALSE)
writeLines(lines, file.path("bench", "results", "calibration-selection.md"))
cat(lines, sep = "\n")
