#!/usr/bin/env bash
# R CMD check of the source tarball, as CRAN would build it: code, help pages,
# NAMESPACE and DESCRIPTION must agree. The test suites are not re-run inside
# the check (tools/run_tests.sh runs them against the installed package).
# Fails on anything but "Status: OK": an ERROR, a WARNING or a NOTE (but for
# the NOTE that lists suggested packages not installed). The one
# check whose NOTE depends on the machine (it asks a time server whether file
# times lie in the future) is switched off.
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$(pwd)
log="$work/log"

# The vignette needs knitr, rmarkdown and pandoc (all suggested); without
# them it is neither built nor checked.
build_args=(--no-manual)
check_args=()
if ! Rscript -e 'ok <- requireNamespace("knitr", quietly = TRUE) &&
  requireNamespace("rmarkdown", quietly = TRUE) && rmarkdown::pandoc_available()
  quit(status = if (ok) 0 else 1)' >/dev/null 2>&1; then
  build_args+=(--no-build-vignettes)
  check_args+=(--ignore-vignettes)
  echo "check: knitr, rmarkdown or pandoc missing; the vignette is not built"
fi

if ! (cd "$work" && R CMD build "${build_args[@]}" "$src" >"$log" 2>&1); then
  cat "$log"
  echo "check: R CMD build failed"
  exit 1
fi
tarball=$(ls "$work"/veltrask_*.tar.gz)

# Suggested packages are optional: the tests skip without them, so their
# absence must not fail the check. The installed size is mostly debug
# information that R's own compiler flags (-g) add to the shared library
# (about 9.3 of its 9.9 MB with MPI built in; the code itself is 0.5 MB), so
# it is a property of the machine's R build: the size check allows 16 MB.
status=0
(cd "$work" && _R_CHECK_FORCE_SUGGESTS_=false _R_CHECK_FUTURE_FILE_TIMESTAMPS_=false \
  _R_CHECK_PKG_SIZES_THRESHOLD_=16 R CMD check --no-manual --no-tests "${check_args[@]}" "$tarball" >"$log" 2>&1) || status=$?
check_log="$work/veltrask.Rcheck/00check.log"
[ -f "$check_log" ] || check_log="$log"

# Show every check that did not end in OK, with what it printed.
awk '/^\* / { show = ($0 !~ / OK$/ && $0 !~ /^\* (using|this is|package encoding|checking extension type|checking for file|checking tests|DONE)/) }
     show' "$check_log"
summary=$(grep -E '^Status: ' "$check_log" | tail -1 || true)
echo "check: ${summary:-no status (R CMD check stopped early)}"
# A suggested package that is not installed (the tuning stack, say) only
# means the tests that need it skip: that NOTE alone is accepted.
if [ "$summary" = "Status: 1 NOTE" ] &&
   [ "$(grep -c ' \.\.\. NOTE$' "$check_log")" = 1 ] &&
   grep -q '^\* checking package dependencies \.\.\. NOTE$' "$check_log" &&
   grep -Eq '^Packages? suggested but not available for checking' "$check_log"; then
  summary="Status: OK"
fi
if [ "$status" -ne 0 ] || [ "$summary" != "Status: OK" ]; then
  exit 1
fi
