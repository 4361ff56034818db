#!/usr/bin/env bash
# Builds the documentation site into docs/ with pkgdown (reference pages, the
# vignette, the README as home page) and checks it (tools/check_site.R): the
# command fails when the build fails or the site is broken.
#
#   bash tools/build_site.sh                  # build and check
#   bash tools/build_site.sh --screenshots D  # also save PNGs of the home
#                                             # page, a reference page and the
#                                             # vignette in D (needs chromium)
set -euo pipefail
cd "$(dirname "$0")/.."

shots=""
while [ $# -gt 0 ]; do
  case "$1" in
    --screenshots) shots="$2"; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

# The suggested packages installed for the tests (tests/lib) are on the path,
# so the tidymodels example of the engine runs in the site too.
if [ -d tests/lib ]; then export R_LIBS="$PWD/tests/lib${R_LIBS:+:$R_LIBS}"; fi

# pkgdown installs the package into a temporary library of its own; the
# vignette runs on at most two threads. Offline, pkgdown does not look the
# package up in online repositories (the build needs no network).
OMP_THREAD_LIMIT=2 Rscript -e 'options(pkgdown.internet = FALSE)' \
  -e 'pkgdown::build_site(preview = FALSE, new_process = FALSE, devel = FALSE)'
Rscript tools/site_math.R docs
Rscript tools/check_site.R docs

if [ -n "$shots" ]; then
  mkdir -p "$shots"
  shots=$(cd "$shots" && pwd)
  browser=$(command -v chromium || command -v chromium-browser || true)
  if [ -z "$browser" ]; then echo "chromium not found" >&2; exit 1; fi
  for page in index.html reference/veltrask.html articles/veltrask.html; do
    name=$(echo "$page" | sed 's|/|-|g; s|\.html$|.png|')
    profile=$(mktemp -d)
    "$browser" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
      --disable-background-networking --disable-component-update --disable-sync \
      --user-data-dir="$profile" --hide-scrollbars --window-size=1280,1600 \
      --screenshot="$shots/$name" "file://$PWD/docs/$page" >"$profile.log" 2>&1 || true
    rm -rf "$profile"
    if [ ! -s "$shots/$name" ]; then cat "$profile.log" >&2; echo "no screenshot of $page" >&2; exit 1; fi
    rm -f "$profile.log"
    echo "screenshot: $shots/$name"
  done
fi
