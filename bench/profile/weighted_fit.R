# A fit with case weights (1 and 2 in turn) on the first 300 000 rows of the
# synthetic 1M set, depth 6, 40 rounds, for a stopwatch or a profiler:
#   Rscript bench/profile/weighted_fit.R THREADS [unweighted]
# Prints the time and a digest of the fit, so that two builds can be compared
# for speed and identical results.
args <- commandArgs(trailingOnly = TRUE)
threads <- if (length(args) >= 1) as.integer(args[1]) else 1L
weighted <- !identical(args[2], "unweighted")
source(file.path("bench", "R", "datasets.R"))
suppressPackageStartupMessages(library(veltrask))
data <- synth_rows(300000)
x <- data$x
y <- data$y
rm(data)
w <- if (weighted) rep(c(1, 2), length.out = nrow(x))
set.seed(1)
t0 <- proc.time()
fit <- veltrask(x, y, n_rounds = 40, max_depth = 6, early_stopping = FALSE, threads = threads,
                weights = w)
t <- proc.time() - t0
f <- tempfile()
writeBin(serialize(list(fit$bytes, fit$loss), NULL, xdr = TRUE), f)
cat(sprintf("%s fit, %d threads: %.2f s wall, %.2f s CPU, digest %s\n",
            if (weighted) "weighted" else "unweighted", threads, t[["elapsed"]],
            t[["user.self"]] + t[["sys.self"]], unname(tools::md5sum(f))))
