# Rewrites tests/testthat/fixtures/golden.rds from the installed package.
# Run only when a change of numerical results is intended, and say why in the
# commit: the golden test exists to catch every unintended one.
#   R CMD INSTALL . && Rscript tools/make_golden.R
suppressPackageStartupMessages(library(veltrask))
source("tests/testthat/helper-golden.R")
out <- golden_outputs()
saveRDS(out, "tests/testthat/fixtures/golden.rds", version = 3)
cat(sprintf("wrote %d golden outputs\n", length(out)))
