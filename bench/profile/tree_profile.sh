#!/usr/bin/env bash
# Instructions per tree by phase (callgrind: exact and repeatable, unlike
# times on a shared machine), for one or more builds:
#   bash bench/profile/tree_profile.sh LABEL=LIB [LABEL=LIB ...]
# For each library LIB, bench/profile/tree_fit.R (300 000 x 20 rows of the
# synthetic 1M set, depth 6, one thread) runs with 5 and with 15 rounds
# under callgrind, collecting the native fit only; a tree's cost is the
# difference over 10, so binning and set-up drop out. Prints a table of
# millions of instructions per tree by phase (bench/profile/round_phases.R),
# one column per build, and keeps the profiles in bench/work/profile/.
set -euo pipefail
cd "$(dirname "$0")/../.."
work=bench/work/profile
mkdir -p "$work"
Rscript -e 'source("bench/R/datasets.R"); invisible(dataset_path("synth_1M"))'
columns=()
for pair in "$@"; do
  label=${pair%%=*}
  lib=${pair#*=}
  for rounds in 5 15; do
    out="$work/tree-$label-$rounds.out"
    VELTRASK_BENCH_LIB="$lib" R -d "valgrind --tool=callgrind --callgrind-out-file=$out --toggle-collect=fit_with_progress*" \
      --vanilla --slave -f bench/profile/tree_fit.R --args "$rounds" > "$work/tree-$label-$rounds.log" 2>&1
  done
  columns+=("$label=$work/tree-$label-15.out:$work/tree-$label-5.out")
done
Rscript bench/profile/round_phases.R --per=10 "${columns[@]}"
