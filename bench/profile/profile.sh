#!/usr/bin/env bash
# Where veltrask's fit spends its time, by phase of a boosting round:
#   bash bench/profile/profile.sh [LABEL]
# 1. callgrind (instruction counts, exact and repeatable) on the 100 000-row
#    synthetic set, 20 rounds, native fit only;
# 2. perf sampling of CPU time on the 1 000 000-row set, 20 rounds, from the
#    moment the data is loaded (skipped when perf cannot sample here).
# Writes bench/results/profile-LABEL.md (LABEL defaults to "current") and keeps
# the raw profiles in bench/work/profile/; REPORT_ONLY=1 rewrites the report
# from the raw profiles kept there. Uses the veltrask in bench/lib
# (installed by run_bench.R, or: R CMD INSTALL --library=bench/lib .).
set -euo pipefail
cd "$(dirname "$0")/../.."
label=${1:-current}
cg_set=${CG_SET:-synth_100k}
cg_rounds=${CG_ROUNDS:-20}
perf_set=${PERF_SET:-synth_1M}
perf_rounds=${PERF_ROUNDS:-20}
work=bench/work/profile
mkdir -p "$work" bench/results
export R_LIBS="$PWD/bench/lib${R_LIBS:+:$R_LIBS}"

# Datasets are made (and cached) outside the profiled processes.
Rscript -e 'source("bench/R/datasets.R"); invisible(lapply(commandArgs(TRUE), dataset_path))' \
  "$cg_set" "$perf_set"

cg_out="$work/callgrind-$label.out"
perf_txt="$work/perf-$label.txt"
if [ -z "${REPORT_ONLY:-}" ]; then
R -d "valgrind --tool=callgrind --callgrind-out-file=$cg_out --toggle-collect=C_pgb_fit" \
  --vanilla --slave -f bench/profile/fit_once.R --args "$cg_set" "$cg_rounds" \
  > "$work/callgrind-$label.log" 2>&1
callgrind_annotate --tree=caller --threshold=100 "$cg_out" > "$work/callgrind-$label.txt" 2>/dev/null
callgrind_annotate --threshold=99 "$cg_out" 2>/dev/null | sed -n '/^Ir/,$p' | awk 'NR <= 40' \
  > "$work/callgrind-$label-top.txt"

rm -f "$perf_txt"
if perf record -e cpu-clock -o /dev/null true >/dev/null 2>&1; then
  gate=$(mktemp -d)
  FIT_GATE="$gate" Rscript bench/profile/fit_once.R "$perf_set" "$perf_rounds" \
    > "$work/perf-$label.log" 2>&1 &
  fit_pid=$!
  while [ ! -f "$gate/ready" ]; do sleep 0.1; done
  r_pid=$(cat "$gate/ready")
  perf record -e cpu-clock -F 499 -p "$r_pid" -o "$work/perf-$label.data" \
    > /dev/null 2>&1 &
  perf_pid=$!
  sleep 1
  touch "$gate/go"
  wait "$fit_pid"
  wait "$perf_pid" || true
  rm -rf "$gate"
  perf report -i "$work/perf-$label.data" --no-children --sort sym --stdio 2>/dev/null \
    > "$perf_txt"
fi
# A node histogram against its floor, one read of the node rows' codes.
bash bench/profile/hist_floor.sh > "$work/hist-floor-$label.txt" 2>&1 || true
fi

out=bench/results/profile-$label.md
{
  echo "# Where the fit's time goes ($label)"
  echo
  echo "Settings as in the benchmark (K = 9, depth 6, 255 bins, subsample 0.5, learning rate 0.1)."
  echo "Instructions: callgrind, $cg_set, $cg_rounds rounds, native fit only."
  if [ -s "$perf_txt" ]; then
    echo "Time: perf CPU-clock samples, $perf_set, $perf_rounds rounds, from the end of data loading to the end of the fit (so R's encoding of the data frame and the model's serialisation are in the set-up row)."
  fi
  echo
  Rscript bench/profile/phases.R "$work/callgrind-$label.txt" "$perf_txt"
  echo
  echo "Fit times of the profiled runs (the callgrind one runs ~50x slower):"
  echo
  echo '```'
  grep -h "fit " "$work/callgrind-$label.log" "$work/perf-$label.log" 2>/dev/null || true
  echo '```'
  echo
  if [ -s "$work/hist-floor-$label.txt" ]; then
    echo "The histogram against its floor (\`bash bench/profile/hist_floor.sh\`: the root histogram of a"
    echo "sample of 240 000 of 300 000 rows x 20 numeric features, rows in sample order, against a pass"
    echo "that reads every code of those rows once; times best of 5, then callgrind instructions"
    echo "inclusive of each function):"
    echo
    echo '```'
    cat "$work/hist-floor-$label.txt"
    echo '```'
    echo
  fi
  echo "Top functions by instructions (self):"
  echo
  echo '```'
  cut -c1-160 "$work/callgrind-$label-top.txt"
  echo '```'
} > "$out"
echo "wrote $out"
