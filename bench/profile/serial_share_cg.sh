#!/usr/bin/env bash
# The serial share of a fit's or cross-validation's rounds on two threads, in
# instructions (callgrind: exact and repeatable, unlike times on a shared
# machine):
#   bash bench/profile/serial_share_cg.sh LIB ROWS [TASK]
# Runs bench/profile/serial_fit.R on two threads under callgrind, with a
# profile per thread, for 5 and for 15 rounds; the differences are ten
# rounds' work, without the set-up every run does once. The rounds'
# instructions on the calling thread less those of the worker are their
# serial part, since a loop shared out splits its work evenly; both together
# are the work of a one-thread run. Waiting threads sleep and count nothing;
# for a build whose threads spin (OpenMP's), its runtime's instructions are
# left out.
set -eu
cd "$(dirname "$0")/../.."
lib=$1
rows=${2:-300000}
task=${3:-fit}
work=bench/work/profile
mkdir -p "$work"
Rscript -e 'source("bench/R/datasets.R"); invisible(dataset_path("synth_1M"))'
entry=$([ "$task" = cv ] && echo best_iter_observed || echo fit_with_progress)
# Instructions of the native call on the calling thread, and of every other
# thread, outside an OpenMP runtime.
count() {
  local out=$1 rounds=$2
  rm -f "$out".* "$out"-*
  VELTRASK_BENCH_LIB="$lib" R -d "valgrind --tool=callgrind --fair-sched=yes --separate-threads=yes --callgrind-out-file=$out" \
    --vanilla --slave -f bench/profile/serial_fit.R --args "$rows" "$rounds" 2 "$task" > "$out.log" 2>&1
  local calling worker=0 f total gomp
  calling=$( (callgrind_annotate --inclusive=yes --threshold=100 "$out"-01 2>/dev/null || true) |
    grep -E "[:]${entry}\(" | awk 'NR == 1 {gsub(",", "", $1); print $1}')
  for f in "$out"-*; do
    [ "$f" = "$out-01" ] && continue
    total=$( (callgrind_annotate --threshold=100 "$f" 2>/dev/null || true) | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
    gomp=$( (callgrind_annotate --threshold=100 "$f" 2>/dev/null || true) | awk '/libgomp/ {gsub(",", "", $1); s += $1} END {print s + 0}')
    worker=$((worker + total - gomp))
  done
  echo "$calling $worker"
}
read -r m5 w5 <<< "$(count "$work/serial-$task-$rows-5" 5)"
read -r m15 w15 <<< "$(count "$work/serial-$task-$rows-15" 15)"
awk -v m="$((m15 - m5))" -v w="$((w15 - w5))" -v rows="$rows" -v task="$task" 'BEGIN {
  s = (m - w) / (m + w)
  printf "%s, %d rows, ten rounds on two threads: calling thread %.0f M, worker %.0f M instructions; serial share %.1f %%; two threads at most %.2fx (Amdahl)\n",
    task, rows, m / 1e6, w / 1e6, 100 * s, 1 / (s + (1 - s) / 2)
}'
