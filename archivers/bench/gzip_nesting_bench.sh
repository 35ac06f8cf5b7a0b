#!/usr/bin/env bash
# gzip_nesting_bench.sh - time and peak memory of tar32.dll on gzip nested to no end, beside
# bsdcat on the same input (libarchive's filter chain, up to 25 layers, as bsdtar reads it):
#
#   archivers/bench/gzip_nesting_bench.sh [BUILD_DIR] [WORK_DIR]
#
# Inputs: "deep", a gzip nested 300 layers deep, and "doubling", 24 layers where each decodes
# to two copies of the one inside (2^24 KiB, 16 GiB, at the end), the shape of a gzip that
# decodes to itself, to more of itself each time. Each run is stopped after BENCH_TIMEOUT
# seconds (default 20); bsdcat writes to /dev/null.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-/tmp/archivers-bench-build}
work=${2:-/tmp/archivers-bench-nesting}
limit=${BENCH_TIMEOUT:-20}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here/.." -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$build" --target all archiver_bench_driver >/dev/null
mkdir -p "$work"
python3 - "$work" <<'PY'
import gzip, sys, os
work = sys.argv[1]
data = b"x"
for _ in range(300):
    data = gzip.compress(data, mtime=0)
open(os.path.join(work, "deep.gz"), "wb").write(data)
data = gzip.compress(os.urandom(1024), mtime=0)
for _ in range(23):
    data = gzip.compress(data + data, mtime=0)
open(os.path.join(work, "doubling.gz"), "wb").write(data)
PY

printf "%-10s %7s | %-28s | %s\n" input bytes "tar32.dll: result, s, KiB" "bsdcat: exit, s, KiB"
for input in deep doubling; do
  archive=$work/$input.gz
  rm -rf "$work/out"
  ours=$( { /usr/bin/time -f "%e %M" timeout "$limit" "$build/archiver_bench_driver" \
    "$build/bin/tar32.dll" Tar "x \"$archive\" \"$work/out\"" 2>&1 >/dev/null || true; } |
    grep -v "^Command" | sed 's/^result //' | tr '\n' ' ')
  theirs=$( { /usr/bin/time -f "%x %e %M" timeout "$limit" bsdcat "$archive" 2>&1 >/dev/null ||
    true; } | grep -v "^Command" | tail -1)
  printf "%-10s %7d | %-28s | %s\n" "$input" "$(stat -c %s "$archive")" "$ours" "$theirs"
done
rm -rf "$work/out"
