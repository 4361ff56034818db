test_that("the functions' defaults are the settings table's defaults", {
  table <- veltrask_settings()
  for (fun in list(veltrask:::veltrask.default, veltrask:::veltrask_cv.default)) {
    defaults <- formals(fun)[table$name]
    # NULL in a signature (chosen when fitting) is NA in the table.
    values <- vapply(defaults, function(d) { v <- eval(d); if (is.null(v)) NA_real_ else v }, 0)
    expect_identical(unname(values), table$default)
  }
})

test_that("every setting is checked against the bounds in the table", {
  table <- veltrask_settings()
  m <- matrix(runif(40), 20, 2)
  y <- runif(20)
  for (i in seq_len(nrow(table))) {
    name <- table$name[i]
    # Just outside the range on each finite side.
    bad <- c(if (name %in% c("learning_rate", "sample_fraction")) table$min[i] else table$min[i] - 1,
             if (table$max[i] < .Machine$integer.max) table$max[i] + 1)
    for (value in bad) {
      args <- c(list(m, y), stats::setNames(list(value), name))
      expect_error(do.call(veltrask, args), sprintf("`%s` must be", name), fixed = TRUE,
                   label = sprintf("%s = %s", name, format(value)))
      expect_error(do.call(veltrask_cv, args), sprintf("`%s` must be", name), fixed = TRUE,
                   label = sprintf("veltrask_cv(%s = %s)", name, format(value)))
    }
  }
})
