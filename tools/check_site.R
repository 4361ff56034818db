# Checks a built documentation site (docs/ by default) and exits non-zero when
# it is broken: a page missing (home, reference index, a reference page for
# every help page, an article for every vignette), an exported function or
# method absent from the reference index, or a link between the site's own
# pages, or to its images, scripts and style sheets, that leads nowhere.
#
#   Rscript tools/check_site.R [site directory]

args <- commandArgs(trailingOnly = TRUE)
site <- if (length(args) > 0) args[1] else "docs"
problems <- character(0)
problem <- function(...) problems <<- c(problems, sprintf(...))

exists_in_site <- function(path) file.exists(file.path(site, path))

rd_files <- list.files("man", pattern = "\\.Rd$")
vignettes <- list.files("vignettes", pattern = "\\.Rmd$")
required <- c("index.html", "reference/index.html", "articles/index.html",
              file.path("reference", sub("\\.Rd$", ".html", rd_files)),
              file.path("articles", sub("\\.Rmd$", ".html", vignettes)))
for (page in required[!exists_in_site(required)]) problem("missing page: %s", page)

# Every name the NAMESPACE exports must have a help page (an alias), and that
# page must be linked from the reference index; so must the page of every
# registered S3 method that has one.
ns <- parseNamespaceFile(basename(getwd()), dirname(getwd()), mustExist = TRUE)
methods <- if (nrow(ns$S3methods) > 0) paste(ns$S3methods[, 1], ns$S3methods[, 2], sep = ".")
exported <- c(ns$exports, methods)
alias_page <- character(0)
for (rd in rd_files) {
  lines <- readLines(file.path("man", rd), warn = FALSE)
  aliases <- sub("^\\\\alias\\{(.*)\\}\\s*$", "\\1", grep("^\\\\alias\\{", lines, value = TRUE))
  alias_page[aliases] <- sub("\\.Rd$", ".html", rd)
}
for (name in setdiff(ns$exports, names(alias_page))) problem("no help page for: %s", name)
if (exists_in_site("reference/index.html")) {
  index <- paste(readLines(file.path(site, "reference/index.html"), warn = FALSE), collapse = "\n")
  linked <- regmatches(index, gregexpr("href=\"[^\"#]*\\.html", index))[[1]]
  linked <- basename(sub("^href=\"", "", linked))
  documented <- exported[exported %in% names(alias_page)]
  for (name in documented[!alias_page[documented] %in% linked]) {
    problem("not in the reference index: %s (%s)", name, alias_page[[name]])
  }
}

# Internal links: every href/src that is not external and not an anchor
# within the page must name a file of the site.
pages <- list.files(site, pattern = "\\.html$", recursive = TRUE)
n_links <- 0
for (page in pages) {
  html <- paste(readLines(file.path(site, page), warn = FALSE), collapse = "\n")
  refs <- regmatches(html, gregexpr("(href|src)=\"[^\"]*\"", html))[[1]]
  refs <- sub("^(href|src)=\"([^\"]*)\"$", "\\2", refs)
  refs <- refs[!grepl("^([a-z]+:|//|#|$)", refs)]
  refs <- sub("[?#].*$", "", refs)
  refs <- refs[nzchar(refs)]
  for (ref in unique(refs)) {
    n_links <- n_links + 1
    target <- file.path(dirname(file.path(site, page)), utils::URLdecode(ref))
    if (dir.exists(target)) target <- file.path(target, "index.html")
    if (!file.exists(target)) problem("broken link in %s: %s", page, ref)
  }
}

if (length(problems) > 0) {
  cat(problems, sep = "\n")
  cat(sprintf("site check: %d problem%s\n", length(problems), if (length(problems) == 1) "" else "s"))
  quit(status = 1)
}
cat(sprintf("site check: %d pages, %d internal links, %d exported names indexed: all present\n",
            length(pages), n_links, length(exported)))
