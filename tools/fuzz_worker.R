# Runs a batch of fuzz calls in this R process and records each outcome as
# it happens, so that the parent can tell which call was running if the
# process dies.
#   Rscript tools/fuzz_worker.R FIXTURES BATCH.rds RESULTS SECONDS_PER_CALL
args <- commandArgs(trailingOnly = TRUE)
source(args[1])
batch <- readRDS(args[2])
out <- file(args[3], open = "a")
limit <- as.numeric(args[4])
grDevices::pdf(NULL)

one_line <- function(msg) substr(gsub("[\r\n\t]+", " ", msg), 1, 300)

run_one <- function(call) {
  env <- new.env(parent = globalenv())
  outcome <- function(kind, msg = "") {
    setTimeLimit(elapsed = Inf)
    list(kind = kind, msg = one_line(msg))
  }
  tryCatch(
    tryCatch({
      setTimeLimit(elapsed = limit)
      withCallingHandlers(eval(call, env), warning = function(w) invokeRestart("muffleWarning"))
      outcome("ok")
    },
    error = function(e) outcome("error", conditionMessage(e)),
    interrupt = function(e) outcome("interrupt")),
    error = function(e) outcome("error", conditionMessage(e)))
}

main <- function() {
  for (j in seq_along(batch$ids)) {
    id <- batch$ids[j]
    writeLines(sprintf("S %d", id), out)
    flush(out)
    set.seed(id)
    t0 <- proc.time()[["elapsed"]]
    res <- run_one(batch$calls[[j]])
    secs <- proc.time()[["elapsed"]] - t0
    writeLines(sprintf("E %d %s %.2f %s", id, res$kind, secs, res$msg), out)
    flush(out)
    # Leave no sink, device stack or option change to the next call.
    while (sink.number() > 0) sink()
    if (length(grDevices::dev.list()) != 1) {
      graphics.off()
      grDevices::pdf(NULL)
    }
  }
  gc()
  writeLines("DONE", out)
  flush(out)
  close(out)
}
main()
