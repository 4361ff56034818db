# Renders the formulas of the documentation site with a copy of KaTeX kept in
# the site (docs/katex, from Debian's libjs-katex), in place of the MathJax
# that pkgdown links to: Debian's pkgdown points MathJax at a file of the
# build machine, so the formulas of the help pages would show as raw TeX
# anywhere else, and offline.
#
#   Rscript tools/site_math.R [site directory]

args <- commandArgs(trailingOnly = TRUE)
site <- if (length(args) > 0) args[1] else "docs"
katex <- "/usr/share/javascript/katex"
if (!file.exists(file.path(katex, "katex.min.js"))) {
  stop("KaTeX not found in ", katex, " (apt-get install libjs-katex)")
}
dest <- file.path(site, "katex")
unlink(dest, recursive = TRUE)
dir.create(file.path(dest, "contrib"), recursive = TRUE)
dir.create(file.path(dest, "fonts"))
invisible(file.copy(file.path(katex, c("katex.min.js", "katex.min.css")), dest))
invisible(file.copy(file.path(katex, "contrib", "auto-render.js"), file.path(dest, "contrib")))
fonts <- list.files(file.path(katex, "fonts"), full.names = TRUE)
invisible(file.copy(normalizePath(fonts), file.path(dest, "fonts", basename(fonts))))

pages <- list.files(site, pattern = "\\.html$", recursive = TRUE)
pages <- pages[!startsWith(pages, "katex/")]
n_math <- 0
for (page in pages) {
  path <- file.path(site, page)
  html <- paste(readLines(path, warn = FALSE), collapse = "\n")
  block <- "<!-- mathjax -->(<script[^>]*></script>)+"
  if (!grepl(block, html)) next
  prefix <- strrep("../", lengths(regmatches(page, gregexpr("/", page))))
  tags <- sprintf(paste0(
    '<link rel="stylesheet" href="%1$skatex/katex.min.css">',
    '<script defer src="%1$skatex/katex.min.js"></script>',
    '<script defer src="%1$skatex/contrib/auto-render.js" ',
    'onload="renderMathInElement(document.body);"></script>'), prefix)
  html <- sub(block, tags, html)
  writeLines(html, path)
  n_math <- n_math + 1
}
cat(sprintf("formulas rendered by KaTeX on %d pages\n", n_math))
