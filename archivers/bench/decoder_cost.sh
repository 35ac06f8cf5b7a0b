#!/usr/bin/env bash
# decoder_cost.sh - per-request cost of the archiver libraries, one build against another:
# each request loads the library (tar32.dll, unzip32.dll), extracts a one-file archive and
# unloads the library, as arclib does. Prints the mean ms per request for each build, and for
# the second with Landlock and seccomp switched off, side by side in one run.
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
(cd "$work" && zip -q one.zip a.txt)

run() {  # LIBRARY ENTRY LINE: best of three means, in ms
  local best="" figure
  for _ in 1 2 3; do
    rm -rf "$work/out"
    figure=$("$work/request_cost" "$1" "$2" "$3" "$requests")
    if [ -z "$best" ] || awk "BEGIN{exit !($figure < $best)}"; then best=$figure; fi
  done
  echo "$best"
}

echo "mean ms per request (best of 3 x $requests): before | after | after, no confinement"
for row in "tar32.dll Tar x one.tar" "unzip32.dll UnZip -x one.zip"; do
  read -r library entry switch archive <<<"$row"
  line="$switch \"$work/$archive\" \"$work/out/%ld\""
  printf '%-12s %s | %s | %s\n' "$library" "$(run "$before/$library" "$entry" "$line")" \
    "$(run "$after/$library" "$entry" "$line")" \
    "$(ARCLIB_DECODER_LANDLOCK=0 ARCLIB_DECODER_SECCOMP=0 run "$after/$library" "$entry" "$line")"
done
