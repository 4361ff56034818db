# Instructions by phase of a boosting round from flat callgrind profiles, one
# column per profile (for before/after tables):
#   Rscript bench/profile/round_phases.R [--per=N] LABEL=FILE.out [LABEL=FILE.out ...]
# LABEL=A.out:B.out takes the profile A less B (a fit of more rounds less one
# of fewer, so that what every fit does once drops out), and --per=N divides
# every figure by N (the rounds between them).
# Self costs come per source file and function, so code inlined from a header
# (the routing table, the split rules) counts where its file says. A cost is
# given to the first phase whose pattern matches "file:function". Code of a
# function defined in a .cpp file and inlined into another counts as the
# caller's (add_one's placement and routing loops count as the round driver).
phases <- list(
  "binning (once per fit)" = "TrainHist::TrainHist|sort_by_value_then_row|sort_values|bin_numeric|bin_categorical|cut_sorted|write_codes|write_row_bins|numeric_code|categorical_code|column_block|pack_",
  # Rows walked through trees: held-out and validation rows every round, and
  # the tail-index rows through all trees after the fit (their walks share
  # one routine, so the two are counted together).
  "routing, and the tail-index walk after the fit" =
    "route_table|flat_model|flatten_model|flat_leaf|route_row|route_rows|route_by_codes|route_listed_by_codes|code_walk|code_tree|code_routes|route_and_update|matrix_block|encode_|place_training_rows|predict_block|predict_row_range|predict_listed_rows|predict_table_rows|walk_tree|add_trees|start_rows|tree_contributions|(split_rule|category_code|r_runtime|Tree)\\.h:(?!.*partition_rows)",
  "growth (histograms, split search, partition)" =
    "accumulate_rows|build_hist|subtract_hist|NodeHist|exact_hist|count_rows|count_block|form_exact_sums|fill_node_hist|scan_|score_split|partition_|grow_node|split_scratch|shrink_levels|best_cut|best_prefix|FeatureBest|node_mean|zero_to_length",
  "leaf fitting: grouping residuals" = "count_leaf_rows|group_residuals|group_level_residuals|assign_leaf_slots|mark_sample",
  "leaf fitting: finite filter" = "keep_finite",
  "leaf fitting: selection" = "radix_select|introselect|nth_element|leaf_quantile|keys_unsafe|fit_all_rows|fit_marked_leaves|fit_drawn_leaves|fit_leaf_levels|__insertion_sort|__unguarded|__heap|__move_median",
  "prediction update" = "update_predictions|leaf_contributions",
  "loss and history" = "pinball_loss|record_round|track_best_round",
  "random draws (unif_rand)" = "unif_rand|scaled_draw|shuffle_rows|mersenne",
  "threads (team, waiting)" = "Thread_Team|thread_team|futex|pthread_cond|GOMP|gomp",
  "round driver (shuffle swaps, gradient, copies)" = "add_one|grow_round|grow_tree|finish_round|finish_tree",
  "memset / memcpy" = "memset|memmove|memcpy"
)

read_flat <- function(path) {
  lines <- system2("callgrind_annotate", c("--inclusive=no", "--threshold=100", "--auto=no",
                                           shQuote(path)), stdout = TRUE, stderr = FALSE)
  # Only the table of functions: after its header, up to the first blank line.
  first <- grep("file:function", lines, fixed = TRUE)[1] + 2
  last <- first - 1 + which(!nzchar(trimws(lines[first:length(lines)])))[1] - 1
  lines <- lines[first:last]
  m <- regmatches(lines, regexec("^\\s*([0-9,]+) \\([ 0-9.]+%\\)\\s+(\\S.*)$", lines))
  m <- m[lengths(m) == 3]
  cost <- as.numeric(gsub(",", "", vapply(m, `[`, "", 2)))
  sym <- vapply(m, `[`, "", 3)
  keep <- !grepl("PROGRAM TOTALS", sym)
  sym <- sub(" \\[[^]]*\\]$", "", sym[keep])
  list(cost = cost[keep], sym = sub("^[^:]*/", "", sym))
}

phase_totals <- function(path) {
  p <- read_flat(path)
  out <- setNames(numeric(length(phases) + 1), c(names(phases), "other (R, bridge, set-up)"))
  for (i in seq_along(p$cost)) {
    hit <- which(vapply(phases, function(re) grepl(re, p$sym[i], perl = TRUE), TRUE))
    j <- if (length(hit)) hit[1] else length(out)
    out[j] <- out[j] + p$cost[i]
  }
  out
}

args <- commandArgs(trailingOnly = TRUE)
per <- 1
if (length(args) && grepl("^--per=", args[1])) {
  per <- as.numeric(sub("^--per=", "", args[1]))
  args <- args[-1]
}
labels <- sub("=.*$", "", args)
tables <- lapply(sub("^[^=]*=", "", args), function(spec) {
  parts <- strsplit(spec, ":", fixed = TRUE)[[1]]
  out <- phase_totals(parts[1])
  if (length(parts) == 2) out <- out - phase_totals(parts[2])
  out / per
})
cat("| phase |", paste(labels, collapse = " | "), "|\n")
cat("|---|", paste(rep("---", length(labels)), collapse = "|"), "|\n")
rows <- names(tables[[1]])
for (r in c(rows, "total")) {
  v <- vapply(tables, function(t) if (r == "total") sum(t) else t[[r]], 0)
  cat("|", if (r == "total") "**total**" else r, "|",
      paste(sprintf("%.1f", v / 1e6), collapse = " | "), "|\n")
}
