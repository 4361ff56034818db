#!/usr/bin/env bash
# Histogram against its floor (one read of the node rows' codes):
#   bash bench/profile/hist_floor.sh [ROWS] [FEATURES] [FRACTION]
# Prints best-of-5 times (one thread, and two threads sharing the features),
# then callgrind instruction counts of both functions (exact and repeatable;
# the times are not on a shared machine).
set -euo pipefail
cd "$(dirname "$0")/../.."
work=bench/work/profile
mkdir -p "$work"
R_INCLUDE=$(Rscript -e 'cat(R.home("include"))')
CXX=${CXX:-g++}
$CXX -std=gnu++17 -O2 -g -pthread -ffp-contract=off -Isrc -I"$R_INCLUDE" -Itests/cpp \
  bench/profile/hist_floor.cpp src/data/train_hist.cpp src/data/value_sort.cpp \
  src/data/encode_columns.cpp src/data/matrix_values.cpp src/data/thread_team.cpp \
  src/grow/node_hist.cpp src/data/uniform_draws.cpp tests/cpp/fake_r.cpp -o "$work/hist_floor"
"$work/hist_floor" "${1:-300000}" "${2:-20}" "${3:-0.8}" 5
valgrind --tool=callgrind --callgrind-out-file="$work/hist_floor.cg" \
  "$work/hist_floor" "${1:-300000}" "${2:-20}" "${3:-0.8}" 1 > /dev/null 2>&1
callgrind_annotate --inclusive=yes "$work/hist_floor.cg" 2>/dev/null |
  grep -E "^ *[0-9,]+ \([ 0-9.]+%\)  bench/profile/hist_floor.cpp:.*(histogram|read_codes)\(" |
  sed -E 's/ \([ 0-9.]+%\)  bench\/profile\/hist_floor.cpp:\(anonymous namespace\)::/ instructions  /; s/\(.*$//' 
