#!/usr/bin/env bash
# Installs what the vignette, the documentation site and the optional tests
# need beyond R: knitr, rmarkdown, pandoc, pkgdown, KaTeX and chromium from Debian,
# then parsnip and hardhat from CRAN into tests/lib (tools/install_suggests.R;
# Debian's r-cran-* packages are used where they are new enough).
#
#   bash tools/install_suggests.sh           # the above
#   bash tools/install_suggests.sh --tune    # also workflows, tune, dials,
#                                            # rsample, yardstick (long)
#
# Needs root for apt-get; skips apt-get when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

debs=(r-cran-knitr r-cran-rmarkdown pandoc r-cran-pkgdown chromium libjs-katex
      r-cran-purrr r-cran-tidyr r-cran-glue r-cran-generics r-cran-withr r-cran-prettyunits
      r-cran-ggplot2 r-cran-magrittr r-cran-globals r-cran-tidyselect)
if [ "${1:-}" = "--tune" ]; then
  debs+=(r-cran-recipes r-cran-rsample r-cran-furrr r-cran-future r-cran-scales r-cran-gpfit
         r-cran-slider r-cran-clock r-cran-lubridate r-cran-ipred r-cran-timedate r-cran-gower)
fi
missing=()
for p in "${debs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends "${missing[@]}"
fi
Rscript tools/install_suggests.R "$@"
