# How well veltrask's predicted distribution describes held-out rows, beside
# LightGBM's nine quantile models scored as the same kind of distribution.
#
#   Rscript bench/distribution_accuracy.R [--out=bench/results/distribution.md]
#                                         [--datasets=sim_normal,diamonds]
#                                         [--note="veltrask built from main at abc1234"]
#
# Run from the repository root. veltrask comes from VELTRASK_BENCH_LIB if set,
# else from R_LIBS / .libPaths() (install the build to measure there first);
# the peers and data packages from bench/lib (last on the search path, so an
# older veltrask there never shadows the one meant). Writes the .md named by
# --out and a .csv beside it; --note adds a line to its header (which build
# was measured, say).
#
# Per data set (fixed seeds): veltrask at its defaults (one thread) and
# LightGBM at its defaults (objective "quantile", alpha = 0.1 ... 0.9, 100
# rounds, one thread) are fitted on the training rows; veltrask is then
# calibrated on the calibration rows. On the test rows:
# - coverage of the central 50/80/90/95/98 % intervals: veltrask's from
#   predict(type = "interval"), before and after veltrask_calibrate();
#   LightGBM's from the PIT below (y lies in the central interval of level L
#   exactly when its PIT lies in [(1 - L)/2, (1 + L)/2]);
# - the share of PIT values in [0.1, 0.9]. veltrask's PIT is
#   predict(type = "cdf", y = , paired = TRUE). The package takes LightGBM's
#   quantiles only through its scores, so LightGBM's PIT is read off the CRPS
#   of the package's distribution through them: d/dy CRPS(F, y) = 2 F(y) - 1,
#   by a central difference (checked at the quantiles themselves, where F must
#   give back the levels; where it does not, the cells say so);
# - CRPS, log score and mean pinball loss of each system's nine quantiles,
#   all from the package's scoring functions on the quantile matrix, so both
#   systems get the same tails: those the veltrask fit predicts with, where
#   the build keeps them in the fit and the scores take them (`tail_index`),
#   else the scores' defaults. The calibrated fit is scored on its calibrated
#   quantiles at the nine fitted levels.
# A cell that the installed build cannot compute reads "fails" with the error.

args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub("^[^=]*=", "", hit[1]) else default
}
out_md <- opt("out", file.path("bench", "results", "distribution.md"))
out_csv <- sub("\\.md$", ".csv", out_md)
if (identical(out_csv, out_md)) out_csv <- paste0(out_md, ".csv")

extra_lib <- Sys.getenv("VELTRASK_BENCH_LIB")
.libPaths(c(if (nzchar(extra_lib)) extra_lib, .libPaths(),
            normalizePath(file.path("bench", "lib"), mustWork = FALSE)))
source(file.path("bench", "R", "datasets.R"))
source(file.path("bench", "R", "lightgbm_fit.R"))
source(file.path("bench", "R", "distribution_data.R"))
source(file.path("bench", "R", "distribution_scores.R"))
source(file.path("bench", "R", "distribution_report.R"))
invisible(suppressPackageStartupMessages({
  loadNamespace("veltrask")
  loadNamespace("lightgbm")
}))

set_names <- strsplit(opt("datasets", paste(names(distribution_sets), collapse = ",")), ",")[[1]]
unknown <- setdiff(set_names, names(distribution_sets))
if (length(unknown)) stop("unknown data set: ", paste(unknown, collapse = ", "))

started <- Sys.time()
load_start <- load_average()
results <- list()
sets <- list()
for (name in set_names) {
  cat(sprintf("%s  %s\n", format(Sys.time(), "%H:%M:%S"), name))
  d <- attempt(distribution_sets[[name]]())
  if (!is.na(d$error)) {
    sets[[name]] <- data.frame(set = name, label = NA, n_train = NA, tails = NA, n_cal = NA,
                               n_test = NA, veltrask_trees = NA, veltrask_cpu = NA,
                               lightgbm_cpu = NA, lightgbm_crossing = NA, error = d$error)
    cat("  data set not available:", d$error, "\n")
    next
  }
  r <- measure_set(name, d$value)
  sets[[name]] <- r$set
  results[[name]] <- r$cells
  cat(format_console(r$cells), sep = "\n")
}
sets <- do.call(rbind, sets)
cells <- do.call(rbind, results)
rownames(sets) <- rownames(cells) <- NULL

run_info <- list(
  command = paste(c("Rscript bench/distribution_accuracy.R", grep("^--note=", args, value = TRUE,
                                                                  invert = TRUE)),
                  collapse = " "),
  started = started, minutes = as.numeric(difftime(Sys.time(), started, units = "mins")),
  load = c(load_start, load_average()),
  veltrask = sprintf("%s from %s", utils::packageVersion("veltrask"),
                     dirname(find.package("veltrask"))),
  note = opt("note", ""),
  tree = tryCatch(system2("git", c("rev-parse", "--short", "HEAD"), stdout = TRUE,
                          stderr = FALSE), error = function(e) "unknown"),
  lightgbm = as.character(utils::packageVersion("lightgbm")),
  r = R.version.string)
dir.create(dirname(out_md), showWarnings = FALSE, recursive = TRUE)
# One row per figure, with what is known of its data set and fits beside it.
utils::write.csv(merge(cells, sets[, setdiff(names(sets), "error")], by = "set", sort = FALSE),
                 out_csv, row.names = FALSE)
writeLines(distribution_report(cells, sets, run_info), out_md)
cat("wrote", out_md, "and", out_csv, "\n")
