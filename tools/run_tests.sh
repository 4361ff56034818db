#!/usr/bin/env bash
# Installs the package and runs every test: the unit tests of the native core
# (GoogleTest), R CMD check of the built tarball (tools/check_package.sh) and
# the R test suite (testthat) against the installed package.
set -euo pipefail
cd "$(dirname "$0")/.."

# VELTRASK_LIB installs into (and tests from) a library of one's own.
install_args=()
if [ -n "${VELTRASK_LIB:-}" ]; then
  mkdir -p "$VELTRASK_LIB"
  install_args=(--library="$VELTRASK_LIB")
  export R_LIBS="$VELTRASK_LIB${R_LIBS:+:$R_LIBS}"
fi
install_log=$(mktemp)
R CMD INSTALL --preclean --no-multiarch "${install_args[@]}" . >"$install_log" 2>&1 || {
  cat "$install_log"; exit 1; }

core_log=$(mktemp)
make -s -C tests/cpp run 2>&1 | tee "$core_log"
core_status=${PIPESTATUS[0]}
core_passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$core_log" | tail -1)
core_failed=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) test.*/\1/p' "$core_log" | tail -1)
if [ "$core_status" -ne 0 ] && [ -z "$core_failed" ]; then core_failed=1; fi

# R CMD check of the built package counts as one more test. VELTRASK_SKIP_CHECK=1
# skips it for a quick local run; CI always runs it.
check_passed=0 check_failed=0 check_skipped=0
if [ -n "${VELTRASK_SKIP_CHECK:-}" ]; then
  check_skipped=1
elif bash tools/check_package.sh; then
  check_passed=1
else
  check_failed=1
fi

CORE_PASSED=${core_passed:-0} CORE_FAILED=${core_failed:-0} CHECK_PASSED=$check_passed \
  CHECK_FAILED=$check_failed CHECK_SKIPPED=$check_skipped Rscript tools/run_testthat.R
