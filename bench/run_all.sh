#!/usr/bin/env bash
# run_all.sh - builds the Release tree with the benchmarks and runs every benchmark of
# bench/, one after another (a few minutes). The figures end up in $RESULTS (see
# common.sh), each file headed by the machine and its load; bench/README.md says what
# each one means. Run by hand on a quiet machine; not part of CI.
set -euo pipefail
. "$(dirname "$0")/common.sh"
build_bench
export ARCLIB_BENCH_BUILD=$BUILD ARCLIB_BENCH_WORK=$WORK ARCLIB_BENCH_RESULTS=$RESULTS
export ARCLIB_BENCH_NO_BUILD=1

for bench in detect many large cab lzh memory speed list; do
  echo "=== $bench"
  start=$SECONDS
  "$ROOT/bench/${bench}_bench.sh"
  echo "=== $bench: $((SECONDS - start)) s"
done
echo "results in $RESULTS"
