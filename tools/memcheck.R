# A small script that walks every native path once: fitting (with and without
# validation data, numeric and categorical columns, missing values),
# prediction, saving and restoring, the tree listing, the best-iteration
# search in all modes, densities, the R interface, and every error path
# (bad arguments, bad handles, "Not enough inbag data.", corrupt saved
# models, a time limit and a user interrupt in the middle of a fit and of a
# cross-validation, an allocation that fails). Run by tools/memcheck.sh
# under valgrind or a sanitizer build; it stops with an error if a path does
# not behave as expected.
suppressPackageStartupMessages(library(veltrask))
# Under valgrind or a sanitizer a failed `new` aborts instead of throwing.
checked <- nzchar(Sys.getenv("VELTRASK_MEMCHECK"))

nat <- function(name, ...) .Call(name, ..., PACKAGE = "veltrask")
expect_error_msg <- function(expr, pattern) {
  msg <- tryCatch({
    expr
    NULL
  }, error = function(e) conditionMessage(e))
  if (is.null(msg)) stop("expected an error matching: ", pattern)
  if (!grepl(pattern, msg, fixed = TRUE)) stop("unexpected error: ", msg, " (wanted ", pattern, ")")
  invisible(msg)
}
step <- function(what) cat(format(Sys.time(), "%H:%M:%OS2"), "memcheck:", what, "\n")

set.seed(3)
n <- 60
x <- cbind(a = rnorm(n), b = sample(1:4, n, TRUE), c = runif(n))
x[c(3, 7), 1] <- NA
y <- x[, "c"] * 2 + rnorm(n)
xv <- x[1:15, ]
yv <- y[1:15]
train <- nat("C_data_matrix", x, c(0L, 1L, 0L), c(0L, 4L, 0L))
valid <- nat("C_data_matrix", xv, c(0L, 1L, 0L), c(0L, 4L, 0L))
none <- nat("C_data_matrix", NULL, NULL, NULL)
params <- nat("C_pgb_params", 3, 6, 2, 3, 3, 0.1, 0.8, 16)

step("fit and predict")
fit <- nat("C_pgb_fit", train, none, y, NULL, params)
fit_v <- nat("C_pgb_fit", train, valid, y, yv, params)
pred <- nat("C_pgb_predict", fit$model_ptr, x)
odd <- x
odd[1:5, ] <- c(NaN, Inf, -Inf, 99, 0)
invisible(nat("C_pgb_predict", fit_v$model_ptr, odd))
invisible(nat("C_pgb_predict", fit$model_ptr, x[0, , drop = FALSE]))

step("save, restore and list trees")
bytes <- nat("C_model_serialize", fit$model_ptr)
back <- nat("C_model_deserialize", bytes)
stopifnot(identical(nat("C_pgb_predict", back, x), pred))
invisible(nat("C_model_trees", back))
invisible(nat("C_model_info", back))

step("contributions")
contrib <- nat("C_pgb_contributions", back, odd)
stopifnot(max(abs(apply(nat("C_pgb_contributions", back, x), c(1, 3), sum) - pred)) < 1e-9)
invisible(nat("C_pgb_contributions", fit_v$model_ptr, x[0, , drop = FALSE]))
expect_error_msg(nat("C_pgb_contributions", back, x[, 1:2]), "columns")

step("best-iteration search, every mode")
folds <- rep_len(1:3, n)
for (mode in c(1L, 2L, 3L)) invisible(nat("C_pgb_best_iter", train, y, folds, params, mode, 0.05, 2))
one_level <- nat("C_pgb_params", 1, 4, 2, 2, 3, 0.1, 0.8, 16)
invisible(nat("C_pgb_best_iter", train, y, folds, one_level, 2L, 0.05, 2))
invisible(nat("C_pgb_best_iter", train, y, folds, params, 3L, NaN, NaN))
invisible(nat("C_pgb_best_iter", train, y, c(rep(0L, 10), rep_len(1:2, n - 10)), params, 2L, 0.1, 0.1))

step("densities")
invisible(nat("predict_cde_pgb_cpp", pred, fit$targets, seq(-3, 3, 0.5), 0.4))
invisible(nat("predict_cde_pgb_cpp", matrix(c(1, NaN, 0, 2), 2, 2), c(0.25, 0.75), 1, 0.4))

step("R interface")
df <- data.frame(a = x[, "a"], f = factor(letters[x[, "b"]]), c = x[, "c"])
cv <- veltrask_cv(df, y, folds = 3, n_quantiles = 3, n_rounds = 5, min_node_size = 3)
cv_l <- veltrask_cv(df, y, folds = 3, score = "likelihood", n_quantiles = 3, n_rounds = 5,
                    min_node_size = 3)
model <- veltrask(df, y, cv = cv, min_node_size = 3)
invisible(predict(model, df[1:10, ], type = "density", y = c(-1, 0, 1)))
invisible(veltrask_trees(model))
invisible(veltrask_importance(model))
saved <- unserialize(serialize(model, NULL))
stopifnot(identical(predict(saved, df), predict(model, df)))
grDevices::pdf(NULL)
plot(model)
veltrask_plot_fan(model, df, along = "c")
invisible(predict(model, df, type = "contribution", of = "q0.75 - q0.25"))
veltrask_plot_contributions(model, df)
veltrask_plot_breakdown(model, df, row = 3)
plot(veltrask_partial(model, df, "f", ice = 3))
veltrask_plot_density(model, df, rows = 1:2)
invisible(grDevices::dev.off())

step("argument and handle errors")
finalized_params <- local({
  box <- new.env()
  local({
    h <- nat("C_pgb_params", 3, 2, 2, 2, 2, 0.1, 0.8, 16)
    reg.finalizer(h, function(e) assign("h", e, envir = box))
    NULL
  })
  gc()
  gc()
  box$h
})
restored_model <- unserialize(serialize(fit$model_ptr, NULL))
expect_error_msg(nat("C_pgb_fit", train, none, y, NULL, finalized_params), "no longer valid")
expect_error_msg(nat("C_pgb_fit", params, none, y, NULL, params), "must be a veltrask data-matrix")
expect_error_msg(nat("C_pgb_fit", train, none, y[1:3], NULL, params), "y_train")
expect_error_msg(nat("C_pgb_fit", train, none, replace(y, 2, NA), NULL, params), "finite")
expect_error_msg(nat("C_pgb_predict", restored_model, x), "no longer valid")
expect_error_msg(nat("C_pgb_predict", fit$model_ptr, x[, 1:2]), "columns")
expect_error_msg(nat("C_pgb_best_iter", train, y, folds[-1], params, 1L, 0.1, 1), "folds")
expect_error_msg(nat("C_pgb_best_iter", train, y, rep(7L, n), params, 1L, 0.1, 1), "fold")
expect_error_msg(nat("C_pgb_best_iter", train, y, folds, params, 2L, 1, 0.1), "h_max")
expect_error_msg(nat("predict_cde_pgb_cpp", pred, fit$targets[1:2], 1, 0.4), "grid")
expect_error_msg(nat("C_data_matrix", x, 0L, 0L), "one entry per column")
expect_error_msg(nat("C_pgb_params", 0, 2, 2, 2, 2, 0.1, 0.8, 16), "n_targets")
expect_error_msg(nat("C_model_deserialize", bytes[-length(bytes)]), "corrupt")
expect_error_msg(nat("C_model_deserialize", as.raw(1:50)), "not a saved veltrask model")

step("Not enough inbag data.")
no_rows <- nat("C_pgb_params", 3, 5, 2, 2, 2, 0.1, 0, 16)
expect_error_msg(nat("C_pgb_fit", train, valid, y, yv, no_rows), "Not enough inbag data.")
expect_error_msg(nat("C_pgb_best_iter", train, y, folds, no_rows, 2L, 0.1, 1),
                 "Not enough inbag data.")

if (!checked) {
  step("an allocation that fails")
  huge <- nat("C_pgb_params", 3, .Machine$integer.max, 2, 2, 2, 0.1, 0.8, 16)
  expect_error_msg(nat("C_pgb_fit", train, none, y, NULL, huge), "out of memory")
}

step("time limit in a long fit")
long <- nat("C_pgb_params", 3, 1e6, 1e6, 3, 2, 0.01, 0.8, 16)
expect_error_msg(local({
  setTimeLimit(elapsed = 2)
  on.exit(setTimeLimit())
  nat("C_pgb_fit", train, valid, y, yv, long)
}), "reached elapsed time limit")

step("user interrupt in a long fit and a long cross-validation")
interrupt_in <- function(seconds, expr) {
  system(sprintf("(sleep %g; kill -INT %d) >/dev/null 2>&1 &", seconds, Sys.getpid()))
  caught <- tryCatch({
    expr
    FALSE
  }, interrupt = function(e) TRUE)
  if (!caught) stop("the computation ended before the interrupt")
}
interrupt_in(2, nat("C_pgb_fit", train, valid, y, yv, long))
interrupt_in(2, nat("C_pgb_best_iter", train, y, folds, long, 2L, 0.05, 2))

step("handles released")
rm(list = ls())
invisible(gc())
cat("memcheck: done\n")
