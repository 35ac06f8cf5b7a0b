#!/usr/bin/env bash
# decoder_cost.sh - per-request cost of the archiver libraries, one build against another:
# each request loads tar32.dll, extracts a one-file tar and unloads the library, as arclib
# does. Prints the mean ms per request for each build, and for the second with Landlock and
# seccomp switched off, side by side in one run.
#
#   archivers/bench/decoder_cost.sh BEFORE_LIBRARY_DIR AFTER_LIBRARY_DIR [REQUESTS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
before=$1
after=$2
requests=${3:-500}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

c++ -O2 -std=c++17 -I"$here/../.." "$here/request_cost.cpp" -o "$work/request_cost" -ldl
printf 'hello\n' >"$work/a.txt"
tar -C "$work" -cf "$work/one.tar" a.txt

run() {  # LIBRARY_DIR: best of three means, in ms
  local best="" figure
  for _ in 1 2 3; do
    rm -rf "$work/out"
    figure=$("$work/request_cost" "$1/tar32.dll" Tar "x \"$work/one.tar\" \"$work/out/%ld\"" \
      "$requests")
    if [ -z "$best" ] || awk "BEGIN{exit !($figure < $best)}"; then best=$figure; fi
  done
  echo "$best"
}

echo "requests of 'x one.tar dest' through tar32.dll, mean ms per request (best of 3 x $requests)"
echo "before:                 $(run "$before")"
echo "after:                  $(run "$after")"
echo "after, no confinement:  $(ARCLIB_DECODER_LANDLOCK=0 ARCLIB_DECODER_SECCOMP=0 run "$after")"
