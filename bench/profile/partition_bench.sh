#!/usr/bin/env bash
# A node's row partition, the package's (4-byte bins and 1-byte codes) against the plain
# one-pass loop (same order checked first):
#   bash bench/profile/partition_bench.sh [TRAINING_ROWS] [REPS] [THREADS]
# Prints best-of-REPS times (noisy on a shared machine), then callgrind
# counts (exact and repeatable).
set -euo pipefail
cd "$(dirname "$0")/../.."
work=bench/work/profile
mkdir -p "$work"
R_INCLUDE=$(Rscript -e 'cat(R.home("include"))')
CXX=${CXX:-g++}
$CXX -std=gnu++17 -O2 -g -ffp-contract=off -pthread -Isrc -I"$R_INCLUDE" -Itests/cpp \
  bench/profile/partition_bench.cpp src/grow/partition_rows.cpp src/grow/split_scratch.cpp \
  src/data/uniform_draws.cpp src/data/thread_team.cpp tests/cpp/fake_r.cpp \
  -o "$work/partition_bench"
"$work/partition_bench" "${1:-300000}" "${2:-7}" "${3:-1}"
# Instructions and mispredicted conditional branches (callgrind's simple
# branch predictor), inclusive, of the three partitions over every case.
valgrind --tool=callgrind --branch-sim=yes --callgrind-out-file="$work/partition_bench.cg" \
  "$work/partition_bench" "${1:-300000}" 1 > /dev/null 2>&1
echo "instructions  mispredicted branches  function"
callgrind_annotate --inclusive=yes --show=Ir,Bcm "$work/partition_bench.cg" 2>/dev/null |
  grep -E "partition_bench.cpp:.*(one_pass|package|package_bytes)\(" | grep -v "=>" |
  sed -E 's/\([ 0-9.]+%\)//g; s/ +bench\/profile\/partition_bench.cpp:\(anonymous namespace\)::/  /; s/\(.*$//'
