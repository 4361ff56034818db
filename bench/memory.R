# Peak memory of fits, cross-validations and predictions, above the data's,
# against the package's own estimate of it.
#
#   Rscript bench/memory.R [rows] [cases]     # all cases, or a comma list
#   Rscript bench/memory.R one <case> <rows>  # one case (run in a child)
#
# Every case runs in a child Rscript: it reads the data (rows x 20 numeric
# features + a 50-level factor, as a data frame, made once and kept in
# bench/work/, so that no garbage of making them is left to reuse), collects
# garbage, takes its resident memory as the baseline, resets the peak
# (/proc/self/clear_refs) and runs the call; the figure is the peak resident
# memory (VmHWM) less the baseline. The data's own size (object.size) is
# beside it. Writes
# bench/results/memory.md (bench/results/memory-<rows>.md for other sizes).
# One thread: memory, unlike time, does not need a quiet machine, but two
# threads add each thread's scratch.
args <- commandArgs(TRUE)

status_kb <- function(field) {
  s <- readLines("/proc/self/status")
  as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1", grep(paste0("^", field, ":"), s, value = TRUE)))
}

make_data <- function(n, p = 20, seed = 1) {
  set.seed(seed)
  d <- as.data.frame(matrix(rnorm(n * p), n, p))
  names(d) <- sprintf("x%02d", seq_len(p))
  d$f <- factor(sample(sprintf("level%02d", 1:50), n, replace = TRUE))
  d$y <- d$x01 + sin(d$x02) + as.integer(d$f) %% 5 + rnorm(n)
  d
}

# name = list(what it measures, the call given data `d`, rounds and whether
# the data are a matrix)
cases <- list(
  fit_formula = list("fit, formula, early stopping (held-out rows)",
                     quote(veltrask(y ~ ., data = d, n_rounds = 20))),
  fit_xy = list("fit, x and y (a data frame), early stopping",
                quote(veltrask(d[setdiff(names(d), "y")], d$y, n_rounds = 20))),
  fit_matrix = list("fit, numeric matrix, early stopping",
                    quote(veltrask(x, d$y, n_rounds = 20)), matrix = TRUE),
  fit_deep = list("fit, depth 14, min_node_size 1, 30 rounds, no early stopping",
                  quote(veltrask(y ~ ., data = d, n_rounds = 30, max_depth = 14, min_node_size = 1,
                                 early_stopping = FALSE))),
  fit_2threads = list("fit, formula, early stopping, two threads",
                      quote(veltrask(y ~ ., data = d, n_rounds = 20, threads = 2))),
  cv3 = list("3-fold cross-validation, formula",
             quote(veltrask_cv(y ~ ., data = d, folds = 3, n_rounds = 10))),
  cv3_deep = list("3-fold cross-validation, depth 10, min_node_size 2",
                  quote(veltrask_cv(y ~ ., data = d, folds = 3, n_rounds = 10, max_depth = 10,
                                    min_node_size = 2))),
  cv5_likelihood = list("5-fold cross-validation, likelihood score, two threads",
                        quote(veltrask_cv(y ~ ., data = d, folds = 5, n_rounds = 10,
                                          score = "likelihood", threads = 2))),
  dataset = list("binned dataset of the data frame",
                 quote(veltrask_dataset(y ~ ., data = d))),
  predict9 = list("prediction, 9 levels (quantile matrix)",
                  quote(predict(fit, d)), fit = quote(veltrask(y ~ ., data = d[1:20000, ], n_rounds = 20))),
  predict99 = list("prediction, 99 levels (quantile matrix)",
                   quote(predict(fit, d)),
                   fit = quote(veltrask(y ~ ., data = d[1:20000, ], n_rounds = 20, n_quantiles = 99)))
)

data_file <- function(n) sprintf("bench/work/memory-data-%s.rds", format(n, scientific = FALSE))

if (length(args) >= 1 && args[1] == "one") {
  suppressMessages(library(veltrask))
  veltrask_set_threads(1)
  case <- cases[[args[2]]]
  n <- as.numeric(args[3])
  d <- readRDS(data_file(n))
  if (isTRUE(case$matrix)) {
    x <- as.matrix(d[grep("^x", names(d))])
    d <- d["y"]
  }
  data_bytes <- as.numeric(object.size(d)) + if (exists("x")) as.numeric(object.size(x)) else 0
  fit <- if (!is.null(case$fit)) { set.seed(2); eval(case$fit) }
  # The package's own estimate, made by the call's memory check.
  estimates <- veltrask:::memory_cache
  estimates$last <- NA_real_
  invisible(gc())
  base <- status_kb("VmRSS")
  cat("5", file = "/proc/self/clear_refs")
  set.seed(3)
  t0 <- proc.time()[["elapsed"]]
  out <- eval(case[[2]])
  seconds <- proc.time()[["elapsed"]] - t0
  peak <- status_kb("VmHWM")
  cat(sprintf("RESULT %s %.0f %.0f %.0f %.1f %.0f\n", args[2], data_bytes, (peak - base) * 1024,
              base * 1024, seconds, estimates$last))
  quit(save = "no")
}

n <- if (length(args) >= 1) as.numeric(args[1]) else 2e6
chosen <- if (length(args) >= 2) strsplit(args[2], ",")[[1]] else names(cases)
rscript <- file.path(R.home("bin"), "Rscript")
dir.create("bench/work", showWarnings = FALSE)
if (!file.exists(data_file(n))) saveRDS(make_data(n), data_file(n), compress = FALSE)
rows <- list()
for (name in chosen) {
  out <- system2(rscript, c("bench/memory.R", "one", name, format(n, scientific = FALSE)),
                 stdout = TRUE, stderr = TRUE)
  line <- grep("^RESULT ", out, value = TRUE)
  if (length(line) != 1) {
    cat(out, sep = "\n")
    stop("case ", name, " failed")
  }
  v <- strsplit(line, " ")[[1]]
  rows[[name]] <- data.frame(case = name, what = cases[[name]][[1]], data_mb = as.numeric(v[3]) / 2^20,
                             peak_above_mb = as.numeric(v[4]) / 2^20,
                             ratio = as.numeric(v[4]) / as.numeric(v[3]),
                             estimate_mb = as.numeric(v[7]) / 2^20,
                             seconds = as.numeric(v[6]))
  print(rows[[name]])
}
table <- do.call(rbind, rows)
file <- if (n == 2e6) "bench/results/memory.md" else sprintf("bench/results/memory-%s.md", format(n, scientific = FALSE))
lines <- c(sprintf("# Peak memory above the data's, %s rows x 20 numeric features + a 50-level factor",
                   format(n, big.mark = " ", scientific = FALSE)),
           "",
           sprintf("`Rscript bench/memory.R %s` (%s; one thread; load average %s at the start).",
                   paste(args, collapse = " "), format(Sys.time(), "%Y-%m-%d %H:%M"),
                   paste(readLines("/proc/loadavg", warn = FALSE), collapse = "")),
           "",
           "| case | what | data (MB) | peak above the data (MB) | peak / data | estimate (MB) | estimate / peak | seconds |",
           "|---|---|---|---|---|---|---|---|",
           sprintf("| %s | %s | %.0f | %.0f | %.2f | %.0f | %.2f | %.1f |", table$case, table$what,
                   table$data_mb, table$peak_above_mb, table$ratio, table$estimate_mb,
                   table$estimate_mb / table$peak_above_mb, table$seconds))
writeLines(lines, file)
cat(lines, sep = "\n")
