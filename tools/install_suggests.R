# Installs what the optional tests and the documentation need beyond R itself:
# the tidymodels packages the parsnip engine is tested with (fits, workflows
# with recipes, saving them, tuning), and shapviz, whose plots the tests of
# contributions draw. Run from the repository root:
#
#   Rscript tools/install_suggests.R            # parsnip, hardhat, workflows,
#                                               # recipes, rsample, tune, dials,
#                                               # yardstick, shapviz
#   Rscript tools/install_suggests.R --minimal  # parsnip and hardhat only
#
# They go into tests/lib (git-ignored), a library of the tests' own, or the
# library VELTRASK_SUGGESTS_LIB names; the test runner puts tests/lib on the
# library path. A package comes from CRAN (as source)
# only when no library on the path holds a version new enough for what needs
# it, so the Debian r-cran-* packages installed by tools/install_suggests.sh
# are used where they suffice. A rerun with everything present does nothing.
# shapviz imports xgboost, whose CRAN source tools/install_xgboost.R installs
# (on R 4.2 too); compiling it is most of a first run's time.

args <- commandArgs(trailingOnly = TRUE)
wanted <- c("parsnip", "hardhat")
if (!"--minimal" %in% args) {
  wanted <- c(wanted, "workflows", "recipes", "rsample", "tune", "dials", "yardstick", "shapviz")
}

repos <- c(CRAN = Sys.getenv("VELTRASK_CRAN", "https://cloud.r-project.org"))
lib <- normalizePath(Sys.getenv("VELTRASK_SUGGESTS_LIB", file.path("tests", "lib")),
                     mustWork = FALSE)
dir.create(lib, showWarnings = FALSE, recursive = TRUE)
.libPaths(c(lib, .libPaths()))
ncpus <- as.integer(Sys.getenv("VELTRASK_NCPUS", "2"))
base_pkgs <- rownames(installed.packages(priority = "base"))

installed_version <- function(pkg) {
  for (l in .libPaths()) {
    desc <- file.path(l, pkg, "DESCRIPTION")
    if (file.exists(desc)) return(package_version(read.dcf(desc, "Version")[1, 1]))
  }
  NULL
}

# Requirements as a table of (package, operator, version) from a DESCRIPTION
# field such as "rlang (>= 1.1.0), stats".
parse_requirements <- function(field) {
  if (is.na(field) || !nzchar(field)) return(NULL)
  parts <- trimws(strsplit(gsub("\n", " ", field), ",")[[1]])
  parts <- parts[nzchar(parts)]
  pkg <- sub("^([A-Za-z0-9.]+).*$", "\\1", parts)
  has_version <- grepl("\\(", parts)
  op <- ifelse(has_version, sub("^.*\\(\\s*([<>=]+).*$", "\\1", parts), NA)
  ver <- ifelse(has_version, sub("^.*\\(\\s*[<>=]+\\s*([^) ]+).*$", "\\1", parts), NA)
  data.frame(pkg = pkg, op = op, ver = ver, stringsAsFactors = FALSE)
}

satisfied <- function(have, op, ver) {
  if (is.null(have)) return(FALSE)
  if (is.na(op)) return(TRUE)
  do.call(op, list(have, package_version(ver)))
}

available <- available.packages(repos = repos)
fields <- c("Depends", "Imports", "LinkingTo")

# Walks the dependencies from the wanted packages: a package already new
# enough is left alone (and not walked further); one that is missing or too
# old is taken from CRAN, and its own requirements are walked in turn.
to_install <- character(0)
need_xgboost <- FALSE
queue <- data.frame(pkg = wanted, op = NA, ver = NA, stringsAsFactors = FALSE)
while (nrow(queue) > 0) {
  req <- queue[1, ]
  queue <- queue[-1, ]
  if (req$pkg %in% c("R", base_pkgs)) next
  if (req$pkg %in% to_install) next
  if (satisfied(installed_version(req$pkg), req$op, req$ver)) next
  if (req$pkg == "xgboost") {
    need_xgboost <- TRUE
    next
  }
  if (!req$pkg %in% rownames(available)) stop("not on CRAN: ", req$pkg)
  to_install <- c(to_install, req$pkg)
  for (f in fields) queue <- rbind(queue, parse_requirements(available[req$pkg, f]))
}

if (need_xgboost) {
  message("installing xgboost from CRAN into ", lib)
  source(file.path("tools", "install_xgboost.R"))
  install_xgboost(lib, repos, ncpus)
}
if (length(to_install) > 0) {
  message("installing from CRAN into ", lib, ": ", paste(to_install, collapse = ", "))
  install.packages(to_install, lib = lib, repos = repos, Ncpus = ncpus,
                   dependencies = FALSE, type = "source")
}
missing <- wanted[!vapply(wanted, requireNamespace, TRUE, quietly = TRUE)]
# The vignette's tools must still load with what was installed beside them
# (a newer dependency in tests/lib can break an older Debian package).
for (p in c("knitr", "rmarkdown")) {
  if (nzchar(system.file(package = p)) && !requireNamespace(p, quietly = TRUE)) {
    stop(p, " no longer loads with the packages installed into tests/lib")
  }
}
if (length(missing) > 0) stop("could not install: ", paste(missing, collapse = ", "))
for (p in wanted) message(sprintf("%-10s %s", p, format(packageVersion(p))))
