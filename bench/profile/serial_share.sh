#!/usr/bin/env bash
# The serial share of a task, from CPU time sampled per thread while it runs
# on two threads:
#   bash bench/profile/serial_share.sh TASK ROWS ROUNDS
# (TASK: fit, predict or cv; see task_once.R). The work of a parallel region
# is split evenly between the two threads, so the calling thread's samples
# less the worker's are the serial part, and the two together the work of a
# one-thread run. Samples in the OpenMP runtime (threads waiting at a
# barrier) are left out, which makes the figure hold on a loaded machine too:
# it counts CPU time, not wall time. Uses the veltrask on R_LIBS.
set -euo pipefail
cd "$(dirname "$0")/../.."
task=${1:-predict}
rows=${2:-1000000}
rounds=${3:-30}
work=bench/work/profile
mkdir -p "$work"
data="$work/share-$task.data"
gate=$(mktemp -d)
FIT_GATE="$gate" Rscript bench/profile/task_once.R "$task" "$rows" "$rounds" 2 \
  > "$work/share-$task.log" 2>&1 &
task_pid=$!
while [ ! -f "$gate/ready" ]; do sleep 0.1; done
r_pid=$(cat "$gate/ready")
perf record -e cpu-clock -F 999 -p "$r_pid" -o "$data" > /dev/null 2>&1 &
perf_pid=$!
sleep 1
touch "$gate/go"
wait "$task_pid"
wait "$perf_pid" || true
rm -rf "$gate"
cat "$work/share-$task.log"
perf report -i "$data" --sort pid,dso --stdio 2>/dev/null | awk -v main="$r_pid" '
  /%/ && $0 !~ /libgomp/ {
    share = $1; sub("%", "", share); split($2, id, ":")
    if (id[1] == main) m += share; else w += share
  }
  END {
    printf "calling thread %.1f %%, worker %.1f %% of samples (OpenMP runtime left out)\n", m, w
    printf "serial share of a one-thread run: %.1f %%\n", 100 * (m - w) / (m + w)
  }'
