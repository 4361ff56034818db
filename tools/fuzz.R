# Fuzz harness: calls every exported function and every registered .Call
# routine of the installed package with many malformed arguments, each call
# in a child R process, and counts the outcomes: a clean R error, a success,
# or a crash (the child died, was killed by a signal, or hung).
#
#   Rscript tools/fuzz.R [--calls=2000] [--seed=1] [--batch=100] [--jobs=1]
#                        [--time-limit=5] [--memory-mb=6000] [--verbose] [--selftest]
#                        [--only=REGEX]   (targets whose name matches, e.g. train_random)
#
# Children run batches of calls and log each call as it starts and ends; when
# a child dies, the call it was running is re-run alone in a fresh process so
# that a crash is pinned to one call, and the rest of the batch goes on in a
# new child. The last line printed is the tally.
# Uses the veltrask found on R_LIBS (tools/run_tests.sh and
# tools/fuzz.sh point it at the library the package was installed into).

options(warn = 1)
opts <- list(calls = 2000, seed = 1, batch = 100, jobs = 1, time_limit = 5, memory_mb = 6000,
             verbose = FALSE, selftest = FALSE, hang_grace = 60, only = "")
for (a in commandArgs(trailingOnly = TRUE)) {
  kv <- regmatches(a, regexec("^--([a-z-]+)(=(.*))?$", a))[[1]]
  if (length(kv) == 0) stop("unknown argument: ", a)
  key <- gsub("-", "_", kv[2])
  if (!key %in% names(opts)) stop("unknown option: --", kv[2])
  opts[[key]] <- if (key %in% c("verbose", "selftest")) TRUE else if (key == "only") kv[4] else as.numeric(kv[4])
}

script_dir <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg) == 0) "tools" else dirname(normalizePath(sub("^--file=", "", file_arg[1])))
})
fixtures <- file.path(script_dir, "fuzz_fixtures.R")
worker <- file.path(script_dir, "fuzz_worker.R")
source(file.path(script_dir, "fuzz_cases.R"))
if (nzchar(opts$only)) {
  targets <- Filter(function(t) grepl(opts$only, t$name), targets)
  if (length(targets) == 0) stop("--only matches no target")
}

generated <- generate_calls(opts$calls, opts$seed)
calls <- generated$calls
labels <- generated$labels
# --selftest adds calls that crash, exit and hang: the tally must show them.
if (opts$selftest) {
  at <- round(seq(1, length(calls), length.out = length(selftest_calls) + 2))[-c(1, length(selftest_calls) + 2)]
  for (j in rev(seq_along(at))) {
    calls <- append(calls, selftest_calls[j], at[j])
    labels <- append(labels, "selftest", at[j])
  }
  opts$hang_grace <- 10
}
n <- length(calls)

work <- tempfile("veltrask-fuzz-")
dir.create(work)
rscript <- file.path(R.home("bin"), "Rscript")

outcome <- rep(NA_character_, n)  # "error", "ok", "crash"
message_of <- rep("", n)
crash_note <- rep("", n)
seconds <- rep(NA_real_, n)

start_worker <- function(ids, solo) {
  key <- sprintf("%s/w%d-%d", work, ids[1], length(ids))
  key <- paste0(key, "-", as.integer(runif(1, 0, 1e9)))
  saveRDS(list(ids = ids, calls = calls[ids]), paste0(key, ".rds"))
  # An address-space limit makes huge allocations fail at once instead of
  # swamping the machine (0: none, as a sanitizer's shadow memory needs).
  limit <- if (opts$memory_mb > 0) sprintf("ulimit -v %d; ", as.integer(opts$memory_mb * 1024)) else ""
  cmd <- sprintf("%sexec %s --vanilla %s %s %s %s %s", limit, shQuote(rscript), shQuote(worker), shQuote(fixtures), shQuote(paste0(key, ".rds")),
                 shQuote(paste0(key, ".out")), opts$time_limit)
  file.create(paste0(key, ".out"))
  p <- processx::process$new("bash", c("-c", cmd), stdout = paste0(key, ".log"), stderr = "2>&1",
                             env = c("current", R_LIBS = Sys.getenv("R_LIBS")), cleanup_tree = TRUE)
  list(p = p, ids = ids, solo = solo, key = key, started = Sys.time(), last_size = 0,
       last_progress = Sys.time(), hung = FALSE)
}

read_results <- function(key) {
  lines <- readLines(paste0(key, ".out"), warn = FALSE)
  list(started = as.integer(sub("^S ", "", grep("^S ", lines, value = TRUE))),
       ended = regmatches(lines, regexec("^E ([0-9]+) ([a-z]+) ([0-9.]+) ?(.*)$", lines)),
       done = "DONE" %in% lines)
}

tail_log <- function(key, k = 12) {
  log <- readLines(paste0(key, ".log"), warn = FALSE)
  paste(utils::tail(log, k), collapse = "\n")
}

# Whether a worker is still going; kills it when its current call has made
# no progress for well past the per-call time limit.
poll <- function(w) {
  if (!w$p$is_alive()) return(w)
  size <- file.size(paste0(w$key, ".out"))
  now <- Sys.time()
  if (size != w$last_size) {
    w$last_size <- size
    w$last_progress <- now
  } else if (as.numeric(difftime(now, w$last_progress, units = "secs")) > opts$time_limit + opts$hang_grace) {
    w$hung <- TRUE
    w$p$kill_tree()
  }
  w
}

# Records what a finished worker did; returns the follow-up tasks.
finish <- function(w) {
  w$p$wait()
  status <- w$p$get_exit_status()
  res <- read_results(w$key)
  ended_ids <- integer(0)
  for (m in res$ended) {
    if (length(m) == 0) next
    id <- as.integer(m[2])
    ended_ids <- c(ended_ids, id)
    if (!(identical(outcome[id], "crash"))) {
      outcome[id] <<- if (m[3] == "ok") "ok" else "error"
      message_of[id] <<- if (m[3] == "interrupt") "(interrupt)" else m[5]
      seconds[id] <<- as.numeric(m[4])
    }
  }
  clean <- res$done && identical(status, 0L) && !w$hung
  if (clean) return(list())
  how <- if (w$hung) {
    sprintf("hung: no progress for %g s", opts$time_limit + opts$hang_grace)
  } else if (!is.null(status) && status < 0) {
    sprintf("killed by signal %d", -status)
  } else {
    sprintf("exit status %s", format(status))
  }
  culprit <- setdiff(res$started, ended_ids)
  if (length(culprit) == 0) {
    if (length(res$started) == 0) {
      stop("a fuzz worker died before its first call (", how, "):\n", tail_log(w$key, 30))
    }
    # Every call returned, but the process died afterwards (finalizers at
    # exit): re-run each call alone to find the one that leaves a bad state.
    if (w$solo) {
      record_crash(w$ids, paste(how, "after the call returned"), w$key)
      return(list())
    }
    return(lapply(w$ids, function(id) list(ids = id, solo = TRUE)))
  }
  culprit <- culprit[1]
  rest <- w$ids[w$ids > culprit]
  follow <- if (length(rest) > 0) list(list(ids = rest, solo = FALSE)) else list()
  if (w$solo) {
    record_crash(culprit, how, w$key)
  } else {
    follow <- c(list(list(ids = culprit, solo = TRUE, after_batch = how, batch_key = w$key)), follow)
  }
  follow
}

# A sanitizer build aborts where `new` fails, while the plain build turns
# the same failure into the R error "out of memory": such a call is not
# counted as a crash.
sanitizer_oom <- "AddressSanitizer: (out-of-memory|allocation-size-too-big|requested allocation size)"

record_crash <- function(id, how, key) {
  log <- readLines(paste0(key, ".log"), warn = FALSE)
  if (length(id) == 1 && any(grepl(sanitizer_oom, log))) {
    outcome[id] <<- "error"
    message_of[id] <<- "(failed allocation, reported by the sanitizer)"
    return(invisible())
  }
  outcome[id] <<- "crash"
  crash_note[id] <<- paste0(how, "\n", tail_log(key))
}

queue <- split(seq_len(n), ceiling(seq_len(n) / opts$batch))
queue <- lapply(queue, function(ids) list(ids = ids, solo = length(ids) == 1))
running <- list()
started_at <- Sys.time()
while (length(queue) > 0 || length(running) > 0) {
  while (length(running) < opts$jobs && length(queue) > 0) {
    task <- queue[[1]]
    queue <- queue[-1]
    w <- start_worker(task$ids, task$solo)
    w$task <- task
    running[[length(running) + 1]] <- w
  }
  Sys.sleep(0.2)
  still <- list()
  for (w in running) {
    w <- poll(w)
    if (w$p$is_alive()) {
      still[[length(still) + 1]] <- w
      next
    }
    follow <- finish(w)
    # A call that crashed its batch but not itself still counts: the crash
    # needed the state the earlier calls left.
    if (!is.null(w$task$after_batch) && !identical(outcome[w$ids], "crash")) {
      record_crash(w$ids, paste(w$task$after_batch, "in its batch, not when run alone"),
                   w$task$batch_key)
    }
    queue <- c(follow, queue)
  }
  running <- still
}

# --- report ------------------------------------------------------------------
elapsed <- as.numeric(difftime(Sys.time(), started_at, units = "secs"))
by_target <- table(factor(labels, levels = unique(labels)),
                   factor(outcome, levels = c("error", "ok", "crash")))
cat(sprintf("veltrask fuzz: seed %d, %d calls in %.0f s\n", opts$seed, n, elapsed))
print(by_target)
sanitizer_ooms <- sum(message_of == "(failed allocation, reported by the sanitizer)")
if (sanitizer_ooms > 0) cat(sprintf("(%d clean errors were failed allocations that the sanitizer reported)\n",
                                    sanitizer_ooms))
timeouts <- sum(grepl("time limit", message_of))
if (timeouts > 0) cat(sprintf("(%d clean errors were calls stopped at the %g s time limit)\n",
                              timeouts, opts$time_limit))
if (opts$verbose) {
  for (lab in unique(labels)) {
    msgs <- message_of[labels == lab & outcome == "error"]
    if (length(msgs) == 0) next
    top <- utils::head(sort(table(substr(msgs, 1, 110)), decreasing = TRUE), 8)
    cat("\n", lab, ":\n", sep = "")
    for (k in names(top)) cat(sprintf("  %4d  %s\n", top[[k]], k))
  }
}
if (opts$verbose) {
  cat("\nslowest calls:\n")
  for (id in utils::head(order(seconds, decreasing = TRUE), 8)) {
    cat(sprintf("  %6.2f s  %s\n", seconds[id], substr(paste(deparse(calls[[id]]), collapse = " "), 1, 100)))
  }
}
for (id in which(outcome == "crash")) {
  cat(sprintf("\nCRASH in call %d (%s):\n  %s\n%s\n", id, labels[id],
              paste(deparse(calls[[id]], width.cutoff = 100), collapse = "\n  "), crash_note[id]))
}
if (anyNA(outcome)) cat(sprintf("\n%d calls have no outcome (harness fault)\n", sum(is.na(outcome))))
unlink(work, recursive = TRUE)
counts <- table(factor(outcome, levels = c("error", "ok", "crash")))
cat(sprintf("fuzz: %d calls: %d clean errors, %d successes, %d crashes\n", n, counts[["error"]],
            counts[["ok"]], counts[["crash"]] + sum(is.na(outcome))))
quit(status = if (counts[["crash"]] > 0 || anyNA(outcome)) 1 else 0)
