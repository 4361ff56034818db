# Large requests are sized before anything is allocated: a fit, a search or a
# prediction whose buffers would not fit in the memory free to this process
# is refused with the estimate and what to change, rather than swapping for
# minutes or being killed half-way.

# Bytes of memory free for new allocations: the least of the system's
# MemAvailable (/proc/meminfo), what the process's control group (cgroup v2
# or v1, as containers set them) leaves below its limit, and what the
# address-space and data limits (`ulimit -v`, `ulimit -d`) leave; elsewhere
# the physical memory that `sysctl hw.memsize` reports (macOS), read once;
# Inf (no limit) where none can be read.
available_memory <- function() {
  free <- min(meminfo_available(), cgroup_available(), rlimit_available())
  if (is.finite(free)) return(max(free, 0))
  if (is.null(memory_cache$total)) {
    total <- if (Sys.info()[["sysname"]] == "Darwin") {
      suppressWarnings(tryCatch(as.numeric(system2("sysctl", c("-n", "hw.memsize"), stdout = TRUE,
                                                   stderr = FALSE)), error = function(e) NA))
    } else {
      NA
    }
    memory_cache$total <- if (length(total) == 1 && is.finite(total) && total > 0) total else Inf
  }
  memory_cache$total
}

memory_cache <- new.env(parent = emptyenv())

read_lines_quietly <- function(path, n = -1L) {
  tryCatch(readLines(path, n = n, warn = FALSE), error = function(e) character(0),
           warning = function(w) character(0))
}

# A number from the first line of a file (NA when there is none).
read_number <- function(path) {
  line <- read_lines_quietly(path, 1)
  if (length(line) != 1) return(NA_real_)
  suppressWarnings(as.numeric(line))
}

# A field of a "name value" file such as memory.stat (NA when absent).
read_field <- function(path, field) {
  lines <- read_lines_quietly(path)
  hit <- grep(paste0("^", field, " "), lines, value = TRUE)
  if (length(hit) != 1) return(NA_real_)
  suppressWarnings(as.numeric(sub("^[^ ]+ ", "", hit)))
}

# `field` of /proc/self/status (or /proc/meminfo) in bytes; NA when absent.
kb_field <- function(path, field) {
  line <- grep(paste0("^", field, ":"), read_lines_quietly(path), value = TRUE)
  if (length(line) != 1) return(NA_real_)
  kb <- suppressWarnings(as.numeric(gsub("[^0-9]", "", line)))
  if (is.finite(kb)) kb * 1024 else NA_real_
}

meminfo_available <- function() {
  free <- kb_field("/proc/meminfo", "MemAvailable")
  if (is.finite(free) && free > 0) free else Inf
}

# What the memory controller of this process's cgroup leaves: the least,
# over its directory and those above it, of the limit less the usage (the
# usage less the page cache the kernel can drop, as the kernel judges it
# before it kills). A process in a container sees the container's own group
# at the mount's root.
cgroup_available <- function(root = "/sys/fs/cgroup", self = "/proc/self/cgroup") {
  lines <- read_lines_quietly(self)
  if (length(lines) == 0) return(Inf)
  v2 <- file.exists(file.path(root, "cgroup.controllers"))
  if (v2) {
    path <- sub("^0::", "", grep("^0::", lines, value = TRUE))
    base <- root
    files <- c(limit = "memory.max", usage = "memory.current", cache = "inactive_file")
  } else {
    hit <- grep("^[0-9]+:([^:]*,)?memory(,[^:]*)?:", lines, value = TRUE)
    if (length(hit) != 1) return(Inf)
    path <- sub("^[^:]*:[^:]*:", "", hit)
    base <- file.path(root, "memory")
    files <- c(limit = "memory.limit_in_bytes", usage = "memory.usage_in_bytes",
               cache = "total_inactive_file")
  }
  if (length(path) != 1) return(Inf)
  dirs <- character(0)
  parts <- strsplit(path, "/", fixed = TRUE)[[1]]
  parts <- parts[nzchar(parts)]
  for (k in rev(seq_along(parts))) dirs <- c(dirs, file.path(base, paste(parts[seq_len(k)], collapse = "/")))
  dirs <- c(dirs[dir.exists(dirs)], base)
  free <- Inf
  for (dir in dirs) {
    limit <- read_number(file.path(dir, files[["limit"]]))
    # "max" (v2) or a value near 2^63 (v1) means no limit.
    if (!is.finite(limit) || limit >= 2^60) next
    usage <- read_number(file.path(dir, files[["usage"]]))
    if (!is.finite(usage)) next
    cache <- read_field(file.path(dir, "memory.stat"), files[["cache"]])
    if (is.finite(cache)) usage <- max(usage - cache, 0)
    free <- min(free, limit - usage)
  }
  free
}

# What the address-space and data-segment limits leave: each limit less
# what the process already has of it.
rlimit_available <- function() {
  limits <- .Call(C_memory_limits)
  free <- Inf
  if (is.finite(limits[1])) free <- min(free, limits[1] - kb_field("/proc/self/status", "VmSize"))
  if (is.finite(limits[2])) free <- min(free, limits[2] - kb_field("/proc/self/status", "VmData"))
  if (is.na(free)) Inf else free
}

format_count <- function(n) format(n, big.mark = ",", scientific = FALSE, trim = TRUE)

format_bytes <- function(bytes) {
  units <- c("bytes", "KB", "MB", "GB", "TB", "PB")
  i <- max(1, min(length(units), floor(log(max(bytes, 1), 1024)) + 1))
  sprintf("%.3g %s", bytes / 1024^(i - 1), units[i])
}

# Stops with `what`, the estimate and `remedy` when `bytes` exceed the free
# memory. The last estimate is kept (memory_cache$last) for the benchmark
# that sets it beside the measured peak.
check_memory <- function(bytes, what, remedy) {
  memory_cache$last <- bytes
  free <- available_memory()
  if (bytes <= free) return(invisible(bytes))
  stop_arg(sprintf("%s would need about %s of memory, but %s is free; %s", what,
                   format_bytes(bytes), format_bytes(free), remedy))
}

# Bytes each code of a fit's binning takes (src/data/TrainHist.h): one while
# every feature has at most 255 bins (numeric features up to `max_bins`,
# categorical ones one per level), else two, or four.
code_width <- function(settings, levels) {
  widest <- max(settings$max_bins, levels, 0)
  if (widest <= 255) 1 else if (widest <= 65535) 2 else 4
}

# The most nodes a tree can have: a full tree of the depth, or two per leaf
# of `min_node_size` sampled rows.
tree_nodes <- function(settings, m) {
  depth <- min(settings$max_depth, 40)
  by_rows <- 2 * max(1, floor(m / max(1, settings$min_node_size))) - 1
  min(2^(depth + 1) - 1, by_rows)
}

# Bytes of one native fit on `n_train` rows (with `n_valid` validation rows,
# p features, case weights or not, rows read through views or not), at most
# `settings$n_rounds` trees. Per training row (src/boost/Boosting_Model.h):
# its codes, K predictions, its response, gradient, sample slot, leaf and
# sample mark; per sampled row its place in the grown order, its place and
# slot in the leaf groups and the partition's scratch, and the grouped
# residuals of some levels; per validation
# row K predictions and its response; per tree its nodes and leaf values,
# counted at the most nodes a tree can have (trees that stop short of it
# take less). Binning, before the rounds, holds a column's values and their
# sort buffer per thread beside the codes.
fit_memory <- function(n_train, n_valid, p, settings, width = 1, weighted = FALSE, view = FALSE,
                       threads = 1) {
  K <- settings$n_quantiles
  m <- ceiling(settings$sample_fraction * n_train)
  extra <- 4 * weighted + 4 * view
  train_row <- width * p + 4 * K + 17 + extra
  sampled_row <- 17 + if (weighted) 12 else 0
  # Grouped residuals: as many levels as fit in 16 MB, one at least.
  grouped <- min(4 * K * m, max(4 * m, 2^24))
  if (is.finite(settings$leaf_budget) && settings$leaf_budget < m) sampled_row <- sampled_row + 4
  valid_row <- 4 * K + 4 + extra
  # A tree's nodes (src/boost/Tree.h) and leaf values while the rounds run;
  # once they end, the trees with their saved bytes (src/boost/model_io.cpp).
  nodes <- tree_nodes(settings, m)
  leaves <- (nodes + 1) / 2
  tree <- 80 * nodes + (4 * K + 16) * leaves + 128
  saved <- 38 * nodes + 4 * K * leaves
  T <- settings$n_rounds
  rounds <- n_train * train_row + m * sampled_row + grouped + n_valid * valid_row +
    T * (tree + 4 * (K + 1))
  binning <- n_train * (width * p + 4 + 8 * min(threads, p))
  max(rounds, binning, T * (tree + saved))
}

# What a calibration from n rows takes in R (R/calibrate.R): their quantiles
# at the fitted levels and at the calibration's M levels, a fifth of them
# left out at a time for the cross-fitted coverage (a copy of each for the
# other four fifths) and that fifth's calibrated curve at the J levels the
# distribution is defined at (with the copies its columns leave behind, some
# four times its size, collected before the next fifth), and the copies of a
# column each level leaves behind, collected every few levels (at most 64 MB
# of them). Cross-fitting held-out
# rows in halves before it (R/fit.R) holds less: their quantiles, a half's
# again, and each row's running sums per level (8 bytes each).
calibration_memory <- function(n, settings, method = "shift") {
  if (is.null(method) || n == 0) return(0)
  grid <- settings$quantiles %||% grid_levels(settings$n_quantiles)
  K <- length(grid)
  levels <- calibration_levels(grid, n, method)
  M <- length(levels)
  # Too few rows for any calibration level leave no knots either.
  J <- if (M > 0) length(calibration_knots(levels, grid)) else 0
  n * (16 * K + 32 * M) + 32 * J * ceiling(n / 5) + min(48 * M * n, 2^26)
}

# A fit of n rows, `n_holdout` of them held out (or `n_valid` rows of
# validation data), and the fit again on all rows that follows below 20 000
# rows; then its calibration from `n_calibrate` rows (held-out, validation or
# out-of-fold rows) by `calibrate`, once the native buffers are freed.
check_fit_memory <- function(n, p, n_valid, settings, n_holdout = 0, levels = 0,
                             weighted = FALSE, threads = veltrask_threads(), n_calibrate = 0,
                             calibrate = NULL) {
  width <- code_width(settings, levels)
  bytes <- fit_memory(n - n_holdout, n_valid + n_holdout, p, settings, width, weighted,
                      view = n_holdout > 0, threads = threads)
  bytes <- max(bytes, calibration_memory(n_calibrate, settings, calibrate))
  check_memory(bytes,
               sprintf("this fit (%s rows, %d levels, at most %s rounds)", format_count(n),
                       settings$n_quantiles, format_count(settings$n_rounds)),
               "use fewer rows, fewer levels (`n_quantiles`) or fewer rounds (`n_rounds`)")
}

# A cross-validation holds every fold's model at once: each of the other
# folds' rows and its own as validation rows, both read through views; the
# fold ids; in the likelihood score each fold's ordered validation
# predictions; and at the end every row's out-of-fold prediction at each
# level (8 bytes), which R then puts in order and moves to the response's
# scale (a copy each) once the folds' models are gone.
check_cv_memory <- function(fold_sizes, p, settings, levels = 0, weighted = FALSE,
                            likelihood = FALSE, threads = veltrask_threads(),
                            what = "this cross-validation") {
  n <- sum(fold_sizes)
  K <- settings$n_quantiles
  width <- code_width(settings, levels)
  each <- vapply(fold_sizes, function(size) {
    fit_memory(n - size, size, p, settings, width, weighted, view = TRUE, threads = 1)
  }, 0)
  bytes <- max(sum(each) + 4 * n + (if (likelihood) 4 * K * n else 0) + 8 * K * n, 24 * K * n)
  check_memory(bytes,
               sprintf("%s (%s rows, %d folds, %d levels, at most %s rounds)", what,
                       format_count(n), length(fold_sizes), settings$n_quantiles,
                       format_count(settings$n_rounds)),
               "use fewer rows, fewer folds, fewer levels (`n_quantiles`) or fewer rounds (`n_rounds`)")
}

# A binned dataset keeps a numeric column in at most four bytes a row and a
# categorical one in the width its levels need; while a numeric column is
# stored its values, their sorted copy and the sort's buffer (four bytes a
# row each) are held beside it.
check_dataset_memory <- function(n, categorical, n_levels) {
  width <- ifelse(categorical != 0L, ifelse(n_levels <= 255, 1, ifelse(n_levels <= 65535, 2, 4)), 4)
  bytes <- as.double(n) * (sum(width) + if (any(categorical == 0L)) 12 else 0)
  check_memory(bytes, sprintf("this binned dataset (%s rows, %d features)", format_count(n),
                              length(categorical)),
               "make it of fewer rows or features at a time")
}

# R collects its garbage only when R allocates, never while the native side
# does; so the copies the checks before a large fit or search leave behind
# (of y for its scale, say) would stay beside the native buffers. They are
# collected first for data of many rows, where a collection costs little
# beside the fit.
collect_before_native <- function(rows) collect_garbage(rows)

# R collects garbage once its heap has grown by a share of what it holds, so
# next to large data the copies an R loop makes on many rows (a calibration's
# levels, a prediction's chunks of rows) pile up to a multiple of what the
# loop needs at a time. Collecting after each such step keeps the peak at one
# step's copies, at a cost of milliseconds per collection.
collect_garbage <- function(rows, threshold = 1e5) {
  if (rows >= threshold) invisible(gc(verbose = FALSE))
}
