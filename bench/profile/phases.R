# Shares of a veltrask fit's time by phase of a boosting round, from a
# callgrind profile (instructions, exact and repeatable) and, when given, a
# perf profile (sampled CPU time).
#
#   Rscript bench/profile/phases.R CALLGRIND_TREE.txt [PERF_REPORT.txt] > shares.md
#
# CALLGRIND_TREE.txt is `callgrind_annotate --tree=caller --threshold=100`;
# PERF_REPORT.txt is `perf report --no-children --sort sym --stdio`.
# Functions of one phase are named below; helpers shared by several phases
# (R's NA test and random generator, memset, allocation, ...) are shared out
# in proportion to what their callers spent in them.

phase_rules <- list(
  "binning (once per fit)" = c("TrainHist::TrainHist", "bin_numeric", "bin_categorical",
                               "pack_codes", "pack_row_bins", "sort_by_value_then_row"),
  "histogram building" = c("build_hist", "accumulate_rows", "subtract_hist", "NodeHist::init", "zero_to_length",
                           "has_shape_of"),
  "split search" = c("scan_numeric", "scan_categorical", "score_split", "shuffle_features",
                     "FeatureBest::offer", "best_cut", "best_prefix", "shrink_levels",
                     "node_mean", "grow_node", "split_scratch", "level_hist_count"),
  "partition" = c("partition_rows", "partition_in_blocks"),
  "routing" = c("route_row", "route_rows", "place_training_rows", "goes_left_categorical"),
  "leaf fitting" = c("fit_leaves", "fit_marked_leaves", "mark_sample", "fit_all_rows",
                     "fit_drawn_leaves", "count_leaf_rows",
                     "group_residuals", "keep_finite", "apportion", "leaf_alloc", "leaf_quantile",
                     "draw_rows", "select_rank"),
  "prediction update" = c("update_predictions", "leaf_contributions"),
  "loss" = c("pinball_loss", "record_round", "track_best_round"),
  "sampling and gradient" = c("Boosting_Model::add_one", "scaled_draw")
)
phase_order <- c(names(phase_rules), "set-up and result (bridge, model build, copies)")

# The function part of a callgrind/perf symbol: drop the file prefix and the
# argument list, keep qualified names.
clean_symbol <- function(s) {
  s <- sub("^[^ :]*:(?!:)", "", s, perl = TRUE)
  s <- sub(" \\[[^]]*\\]$", "", s)
  s <- sub("'[0-9]+$", "", s)
  gsub("(anonymous namespace)::", "", s, fixed = TRUE)
}

phase_of <- function(sym) {
  # Sort helpers instantiated for the binning's comparator belong to it.
  if (grepl("bin_numeric", sym, fixed = TRUE)) return("binning (once per fit)")
  head <- sub("\\(.*$", "", sym)
  for (p in names(phase_rules)) {
    for (f in phase_rules[[p]]) if (grepl(f, head, fixed = TRUE)) return(p)
  }
  if (grepl("^(C_pgb_fit|Boosting_Model::Boosting_Model|Boosting_Model::get_trained|C_model)", head))
    return(phase_order[length(phase_order)])
  NA_character_
}

num <- function(x) as.numeric(gsub(",", "", x))

read_callgrind_tree <- function(path) {
  lines <- readLines(path)
  fns <- list()
  callers <- list()
  pending <- list()
  for (l in lines) {
    m <- regmatches(l, regexec("^\\s*([0-9,]+) \\([ 0-9.]+%\\)\\s+([<*>])\\s+(.*)$", l))[[1]]
    if (!length(m)) { if (!nzchar(trimws(l))) pending <- list(); next }
    cost <- num(m[2])
    sym <- clean_symbol(sub(" \\([0-9,]+x\\)", "", m[4]))
    if (m[3] == "<") {
      pending[[length(pending) + 1]] <- list(sym = sym, cost = cost)
    } else if (m[3] == "*") {
      fns[[sym]] <- (if (is.null(fns[[sym]])) 0 else fns[[sym]]) + cost
      callers[[sym]] <- c(callers[[sym]], pending)
      pending <- list()
    }
  }
  list(self = unlist(fns), callers = callers)
}

# Phase shares of every function's self cost; unmapped functions follow
# their callers.
attribute <- function(self, callers) {
  memo <- list()
  resolve <- function(sym, depth = 0) {
    if (!is.null(memo[[sym]])) return(memo[[sym]])
    p <- phase_of(sym)
    out <- setNames(numeric(length(phase_order)), phase_order)
    if (!is.na(p)) {
      out[p] <- 1
    } else if (depth < 12 && length(callers[[sym]])) {
      cs <- callers[[sym]]
      w <- vapply(cs, function(c) c$cost, 0)
      w <- w / sum(w)
      for (i in seq_along(cs)) if (cs[[i]]$sym != sym) out <- out + w[i] * resolve(cs[[i]]$sym, depth + 1)
      if (sum(out) == 0) out[length(out)] <- 1 else out <- out / sum(out)
    } else {
      out[length(out)] <- 1
    }
    memo[[sym]] <<- out
    out
  }
  total <- setNames(numeric(length(phase_order)), phase_order)
  for (s in names(self)) total <- total + self[[s]] * resolve(s)
  total
}

read_perf <- function(path) {
  lines <- readLines(path)
  lines <- lines[grepl("^\\s+[0-9.]+%", lines)]
  pct <- as.numeric(sub("^\\s+([0-9.]+)%.*$", "\\1", lines))
  sym <- sub("^\\s+[0-9.]+%\\s+\\[[.k]\\]\\s+", "", lines)
  setNames(pct, sym)
}

args <- commandArgs(trailingOnly = TRUE)
cg <- read_callgrind_tree(args[1])
cg_phase <- attribute(cg$self, cg$callers)
cg_share <- 100 * cg_phase / sum(cg_phase)

out <- data.frame(phase = phase_order, `instructions (millions)` = sprintf("%.0f", cg_phase / 1e6),
                  `instruction share` = sprintf("%.1f %%", cg_share), check.names = FALSE)
if (length(args) >= 2 && file.exists(args[2])) {
  pf <- read_perf(args[2])
  # perf has no callers here: shared helpers follow the callgrind split.
  pf_phase <- setNames(numeric(length(phase_order)), phase_order)
  memo_calls <- cg$callers
  for (s in names(pf)) {
    sym <- clean_symbol(s)
    p <- phase_of(sym)
    if (!is.na(p)) {
      pf_phase[p] <- pf_phase[p] + pf[[s]]
    } else {
      key <- names(cg$self)[startsWith(names(cg$self), sub("\\(.*$", "", sym))][1]
      if (!is.na(key)) {
        w <- attribute(cg$self[key], memo_calls)
        pf_phase <- pf_phase + pf[[s]] * w / sum(w)
      } else {
        pf_phase[length(pf_phase)] <- pf_phase[length(pf_phase)] + pf[[s]]
      }
    }
  }
  out$time <- sprintf("%.1f %%", 100 * pf_phase / sum(pf_phase))
}
cat(paste0("| ", paste(names(out), collapse = " | "), " |"), sep = "\n")
cat(paste0("|", paste(rep("---", ncol(out)), collapse = "|"), "|"), sep = "\n")
for (i in seq_len(nrow(out))) cat(paste0("| ", paste(out[i, ], collapse = " | "), " |"), sep = "\n")
