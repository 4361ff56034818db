#!/usr/bin/env bash
# Memory-checked runs of tools/memcheck.R, a script that walks every native
# path and every error path once (fits, predictions, the best-iteration
# search in all modes, densities, saved models, bad arguments and handles,
# "Not enough inbag data.", a time limit and user interrupts mid-fit).
#
#   bash tools/memcheck.sh [valgrind|sanitizers|threads|all] [--fuzz N]
#
# valgrind:   the installed package under valgrind memcheck; fails on any
#             invalid read or write, use of an uninitialised value, or a
#             definite or indirect leak.
# sanitizers: the package built with AddressSanitizer (with leak checking)
#             and UndefinedBehaviorSanitizer in a private library, the script
#             run with the sanitizer runtime preloaded; fails on any report
#             that involves the package. --fuzz N also runs N fuzz calls
#             (tools/fuzz.R) against the sanitizer build, where a sanitizer
#             report ends the worker and counts as a crash.
# threads:    the native unit tests built with ThreadSanitizer (the loops
#             share work out over the standard library's threads, which the
#             sanitizer sees); fails on any report.
# VELTRASK_LIB names the library to install the plain build into, as for
# tools/run_tests.sh. The last line says whether every check passed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

mode=all
fuzz_calls=0
while [ $# -gt 0 ]; do
  case "$1" in
    valgrind|sanitizers|threads|all) mode=$1 ;;
    --fuzz) shift; fuzz_calls=$1 ;;
    *) echo "usage: bash tools/memcheck.sh [valgrind|sanitizers|threads|all] [--fuzz N]" >&2; exit 2 ;;
  esac
  shift
done

work=$(mktemp -d /tmp/veltrask-memcheck.XXXXXX)
failures=()
export VELTRASK_MEMCHECK=1

install_plain() {
  local lib=${VELTRASK_LIB:-$work/lib}
  mkdir -p "$lib"
  R CMD INSTALL --preclean --no-multiarch --library="$lib" . >"$work/install.log" 2>&1 || {
    cat "$work/install.log"; exit 1; }
  echo "$lib"
}

run_valgrind() {
  local lib log
  if ! command -v valgrind >/dev/null; then
    echo "valgrind is not installed (apt-get install valgrind)"; failures+=("valgrind missing"); return
  fi
  lib=$(install_plain)
  log=$work/valgrind.log
  echo "== valgrind memcheck (log: $log)"
  R_LIBS="$lib" R -d "valgrind --leak-check=full --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect --error-exitcode=1 --track-origins=yes" \
    --vanilla --slave -f tools/memcheck.R >"$log" 2>&1
  local status=$?
  grep -E 'memcheck:|ERROR SUMMARY|definitely lost|indirectly lost' "$log" | sed 's/^==[0-9]*== *//'
  if [ $status -ne 0 ] || ! grep -q '^memcheck: done' "$log"; then
    grep -B2 -A25 -E 'Invalid (read|write)|uninitialised|definitely lost in|Error in' "$log" | head -120
    failures+=("valgrind")
  fi
}

run_sanitizers() {
  local src=$work/src lib=$work/lib-sanitizers home=$work/home log=$work/sanitizers.log
  local flags="-g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all"
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer (log: $log)"
  if [ ! -e "$(gcc -print-file-name=libasan.so)" ]; then
    echo "the compiler has no AddressSanitizer runtime"; failures+=("sanitizers missing"); return
  fi
  # Build from a copy, so the objects of the plain build are left alone, with
  # the flags in a private Makevars (R reads ~/.R/Makevars).
  mkdir -p "$src" "$lib" "$home/.R"
  git ls-files -z | grep -zv '^bench/' | xargs -0 cp --parents -t "$src"
  cat >"$home/.R/Makevars" <<EOF
CXX17FLAGS = $flags
CXXFLAGS = $flags
LDFLAGS = -fsanitize=address,undefined,float-cast-overflow
EOF
  (cd "$src" && HOME=$home R CMD INSTALL --no-multiarch --no-test-load --library="$lib" . >"$work/install-sanitizers.log" 2>&1) || {
    cat "$work/install-sanitizers.log"; failures+=("sanitizer build"); return; }
  local asan
  asan=$(gcc -print-file-name=libasan.so)
  local sanitizer_env=(
    "LD_PRELOAD=$asan"
    "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:allocator_may_return_null=1:detect_odr_violation=0:max_allocation_size_mb=3000:log_path=$work/asan"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$work/ubsan"
    "R_LIBS=$lib"
  )
  env "${sanitizer_env[@]}" R --vanilla --slave -f tools/memcheck.R >"$log" 2>&1
  local status=$?
  grep -E 'memcheck:' "$log"
  # A report is ours when a frame lies in the package's sources; the shell
  # tools R starts (sed, sh) report leaks of their own, which are not.
  local ours='veltrask|(bridge|boost|grow|select|data)/[A-Za-z_]+\.(cpp|h)'
  local others
  others=$(ls "$work"/asan.* "$work"/ubsan.* 2>/dev/null | xargs -r grep -LE "$ours" 2>/dev/null | wc -l)
  [ "$others" -eq 0 ] || echo "($others sanitizer reports from other programs, e.g. the shell tools R runs; none in veltrask)"
  local reports
  reports=$(ls "$work"/asan.* "$work"/ubsan.* 2>/dev/null | xargs -r grep -lE "$ours" 2>/dev/null || true)
  if [ $status -ne 0 ] || ! grep -q '^memcheck: done' "$log" || [ -n "$reports" ]; then
    tail -30 "$log"
    for r in $reports; do echo "-- $r"; head -60 "$r"; done
    failures+=("sanitizers")
  else
    echo "no sanitizer report from veltrask"
  fi
  echo "== the test suite against the sanitizer build"
  rm -f "$work"/asan.* "$work"/ubsan.*
  env "${sanitizer_env[@]}" Rscript tools/run_testthat.R >"$work/testthat.log" 2>&1
  status=$?
  tail -1 "$work/testthat.log"
  reports=$(ls "$work"/asan.* "$work"/ubsan.* 2>/dev/null | xargs -r grep -lE "$ours" 2>/dev/null || true)
  if [ $status -ne 0 ] || [ -n "$reports" ]; then
    grep -E -A8 '^(Failure|Error) ' "$work/testthat.log" | head -60
    for r in $reports; do echo "-- $r"; head -60 "$r"; done
    failures+=("test suite under sanitizers")
  else
    echo "no sanitizer report from veltrask"
  fi
  if [ "$fuzz_calls" -gt 0 ]; then
    echo "== fuzz calls against the sanitizer build"
    rm -f "$work"/asan.* "$work"/ubsan.*
    # Sanitizer reports go to the worker's stderr, which the harness keeps
    # for crashed calls; no address-space limit, which the sanitizer's
    # shadow memory would exceed.
    env "LD_PRELOAD=$asan" "R_LIBS=$lib" \
      "ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:allocator_may_return_null=1:detect_odr_violation=0:max_allocation_size_mb=3000" \
      "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1" \
      Rscript tools/fuzz.R --calls="$fuzz_calls" --memory-mb=0 --time-limit=20 >"$work/fuzz.log" 2>&1
    local fstatus=$?
    grep -A12 '^CRASH' "$work/fuzz.log" | head -80
    tail -1 "$work/fuzz.log"
    [ $fstatus -eq 0 ] || failures+=("fuzz under sanitizers")
  fi
}

run_threads() {
  local build=$work/tsan log=$work/tsan.log
  echo "== ThreadSanitizer on the native unit tests (log: $log)"
  if [ ! -e "$(gcc -print-file-name=libtsan.so)" ]; then
    echo "the compiler has no ThreadSanitizer runtime"; failures+=("tsan missing"); return
  fi
  make -s -C tests/cpp BUILD="$build" CXX="g++ -fsanitize=thread" \
    "$build/core_tests" >"$work/tsan-build.log" 2>&1 || {
    tail -30 "$work/tsan-build.log"; failures+=("tsan build"); return; }
  TSAN_OPTIONS="halt_on_error=0 exitcode=66" "$build/core_tests" >"$log" 2>&1
  local status=$?
  tail -1 "$log"
  if [ $status -ne 0 ] || grep -q 'WARNING: ThreadSanitizer' "$log"; then
    grep -A20 'WARNING: ThreadSanitizer' "$log" | head -80
    failures+=("threads")
  else
    echo "no ThreadSanitizer report"
  fi
}

case "$mode" in
  valgrind) run_valgrind ;;
  sanitizers) run_sanitizers ;;
  threads) run_threads ;;
  all) run_valgrind; run_sanitizers; run_threads ;;
esac

if [ ${#failures[@]} -eq 0 ]; then
  [ -n "${VELTRASK_MEMCHECK_KEEP:-}" ] || rm -rf "$work"
  echo "memcheck: all clean ($mode)"
else
  echo "memcheck: FAILED: ${failures[*]} (logs in $work)"
  exit 1
fi
