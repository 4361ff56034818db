#!/usr/bin/env bash
# R CMD check of the source tarball, as CRAN would build it: code, help pages,
# NAMESPACE and DESCRIPTION must agree. The test suites are not re-run inside
# the check (tools/run_tests.sh runs them against the installed package).
# Fails on anything but "Status: OK": an ERROR, a WARNING or a NOTE. The one
# check whose NOTE depends on the machine (it asks a time server whether file
# times lie in the future) is switched off.
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$(pwd)
log="$work/log"

if ! (cd "$work" && R CMD build --no-manual "$src" >"$log" 2>&1); then
  cat "$log"
  echo "check: R CMD build failed"
  exit 1
fi
tarball=$(ls "$work"/veltrask_*.tar.gz)

# Suggested packages are optional: the tests skip without them, so their
# absence must not fail the check.
status=0
(cd "$work" && _R_CHECK_FORCE_SUGGESTS_=false _R_CHECK_FUTURE_FILE_TIMESTAMPS_=false \
  R CMD check --no-manual --no-tests "$tarball" >"$log" 2>&1) || status=$?
check_log="$work/veltrask.Rcheck/00check.log"
[ -f "$check_log" ] || check_log="$log"

# Show every check that did not end in OK, with what it printed.
awk '/^\* / { show = ($0 !~ / OK$/ && $0 !~ /^\* (using|this is|package encoding|checking extension type|checking for file|checking tests|DONE)/) }
     show' "$check_log"
summary=$(grep -E '^Status: ' "$check_log" | tail -1 || true)
echo "check: ${summary:-no status (R CMD check stopped early)}"
if [ "$status" -ne 0 ] || [ "$summary" != "Status: OK" ]; then
  exit 1
fi
