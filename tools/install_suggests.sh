#!/usr/bin/env bash
# Installs what the vignette and the optional tests need beyond R: knitr,
# rmarkdown and pandoc from Debian, OpenMPI and Rmpi from Debian (so that the
# package, installed after this, builds its fits over several processes and
# their tests run under mpirun, also beside MPI that Rmpi started), then the
# tidymodels packages the parsnip engine's tests use (parsnip, hardhat,
# workflows, recipes, rsample, tune, dials, yardstick) and shapviz (with
# xgboost, which it imports), which the tests of contributions use, from CRAN
# into tests/lib (tools/install_suggests.R; Debian's r-cran-* packages are
# used where they are new enough). CI runs it before the tests.
#
#   bash tools/install_suggests.sh            # the above
#   bash tools/install_suggests.sh --site     # also pkgdown, KaTeX and chromium,
#                                             # for tools/build_site.sh
#   bash tools/install_suggests.sh --minimal  # parsnip and hardhat only (no
#                                             # tuning packages, no shapviz)
#
# Needs root for apt-get; skips apt-get when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

debs=(r-cran-knitr r-cran-rmarkdown pandoc openmpi-bin libopenmpi-dev r-cran-rmpi
      r-cran-purrr r-cran-tidyr r-cran-glue r-cran-generics r-cran-withr r-cran-prettyunits
      r-cran-ggplot2 r-cran-magrittr r-cran-globals r-cran-tidyselect)
# What workflows, recipes and tune need, where Debian's versions do.
tune_debs=(r-cran-recipes r-cran-furrr r-cran-future r-cran-slider r-cran-clock
           r-cran-lubridate r-cran-ipred r-cran-timedate r-cran-gower r-cran-farver
           r-cran-labeling r-cran-rcolorbrewer r-cran-viridislite r-cran-r6
           r-cran-numderiv r-cran-rcpparmadillo)
# What shapviz and xgboost need, where Debian's versions do. Debian's gridtext
# (with its markdown) keeps shapviz's plotting stack from bringing CRAN's
# markdown, whose xfun is too new for Debian's knitr.
shapviz_debs=(r-cran-data.table r-cran-jsonlite r-cran-ggrepel r-cran-isoband r-cran-gtable
              r-cran-gridtext r-cran-shades r-cran-stringi)
r_args=()
minimal=
for arg in "$@"; do
  case "$arg" in
    --site) debs+=(r-cran-pkgdown libjs-katex chromium) ;;
    --minimal) minimal=1; r_args+=(--minimal) ;;
    # Kept for older scripts: the tuning packages are installed by default now.
    --tune) ;;
    *) echo "unknown option: $arg" >&2; exit 2 ;;
  esac
done
if [ -z "$minimal" ]; then debs+=("${tune_debs[@]}" "${shapviz_debs[@]}"); fi
missing=()
for p in "${debs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends "${missing[@]}" >/dev/null
fi
Rscript tools/install_suggests.R "${r_args[@]}"
