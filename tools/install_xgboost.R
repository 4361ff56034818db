# install_xgboost(lib, repos, ncpus): CRAN's xgboost into `lib`, on any R
# from 4.2 on. Sourced by bench/install_peers.R (a benchmark peer) and by
# tools/install_suggests.R (shapviz imports it).
#
# CRAN serves xgboost 3.x, which declares R >= 4.3 because it stores the
# booster as an ALTREP list (an API R 4.3 added). On an older R the same CRAN
# source is installed with that one detail replaced by an ordinary
# one-element list; nothing the benchmark or shapviz calls depends on it
# (only serialising a booster does).
install_xgboost <- function(lib, repos, ncpus = 1) {
  if (getRversion() >= "4.3.0") {
    utils::install.packages("xgboost", lib = lib, repos = repos, Ncpus = ncpus)
    return(invisible())
  }
  deps <- c("data.table", "jsonlite")
  deps <- deps[!vapply(deps, requireNamespace, TRUE, quietly = TRUE)]
  if (length(deps)) utils::install.packages(deps, lib = lib, repos = repos, Ncpus = ncpus)
  work <- tempfile("xgb")
  dir.create(work)
  on.exit(unlink(work, recursive = TRUE), add = TRUE)
  ap <- utils::available.packages(repos = repos, filters = list())
  got <- utils::download.packages("xgboost", destdir = work, repos = repos, available = ap)
  utils::untar(got[1, 2], exdir = work)
  pkg <- file.path(work, "xgboost")

  desc <- file.path(pkg, "DESCRIPTION")
  d <- readLines(desc)
  d <- sub("R \\(>= 4\\.3\\.0\\)", "R (>= 4.2.0)", d)
  writeLines(d, desc)

  src <- file.path(pkg, "src", "xgboost_R.cc")
  s <- readLines(src)
  s <- gsub("Rf_protect\\(R_new_altrep\\(XGBAltrepPointerClass, R_ptr, R_NilValue\\)\\);",
            "Rf_protect(Rf_allocVector(VECSXP, 1)); SET_VECTOR_ELT(R_altrepped_obj, 0, R_ptr);",
            s)
  s <- gsub("R_set_altrep_data1\\(out, ", "SET_VECTOR_ELT(out, 0, ", s)
  s <- gsub("R_altrep_data1\\(([A-Za-z_]+)\\)", "VECTOR_ELT(\\1, 0)", s)
  drop <- grepl("^\\s*(XGBAltrepPointerClass = R_make_altlist_class|R_set_altrep_|R_set_altlist_)", s)
  s <- s[!drop]
  if (any(grepl("R_new_altrep|R_altrep_data1|R_make_altlist_class", s)))
    stop("xgboost source changed shape; the R < 4.3 adaptation needs updating")
  writeLines(s, src)

  # Its C++ core is most of the time: compiled on `ncpus` processes.
  old <- Sys.getenv("MAKEFLAGS", NA)
  if (ncpus > 1) Sys.setenv(MAKEFLAGS = sprintf("-j%d", ncpus))
  on.exit(if (is.na(old)) Sys.unsetenv("MAKEFLAGS") else Sys.setenv(MAKEFLAGS = old), add = TRUE)
  utils::install.packages(pkg, lib = lib, repos = NULL, type = "source")
}
