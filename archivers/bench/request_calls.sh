#!/usr/bin/env bash
# request_calls.sh - the system calls a request makes, build by build: REQUESTS one-file requests
# (tar32.dll and a tar, or unzip32.dll and a ZIP), each loading, calling and unloading the
# library as arclib does, counted with `strace -f -c` (the caller, the service and its workers)
# after 20 requests that start the service; printed per request, the calls and the failed ones.
#
#   archivers/bench/request_calls.sh LIBRARY_DIR... [REQUESTS] [tar|zip]   (TMPDIR picks the disk)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
builds=()
requests=200
kind=tar
for argument in "$@"; do
  if [[ $argument =~ ^[0-9]+$ ]]; then
    requests=$argument
  elif [[ $argument == tar || $argument == zip ]]; then
    kind=$argument
  else
    builds+=("$argument")
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
c++ -O2 -std=c++17 -I"$here/../.." "$here/request_cost.cpp" -o "$work/request_cost" -ldl
printf 'hello\n' >"$work/a.txt"
tar -C "$work" -cf "$work/one.tar" a.txt
(cd "$work" && zip -q one.zip a.txt)
if [ "$kind" = tar ]; then set -- tar32.dll Tar x one.tar; else set -- unzip32.dll UnZip -x one.zip; fi
line="$3 \"$work/$4\" \"$work/out/%ld\""
for build in "${builds[@]}"; do
  rm -rf "$work/out"
  "$work/request_cost" "$build/$1" "$2" "$line" 20 >/dev/null
  rm -rf "$work/out"
  strace -f -c -o "$work/counts" "$work/request_cost" "$build/$1" "$2" "$line" "$requests" >/dev/null
  echo "## $build, $1, per request (calls, failed)"
  awk -v n="$requests" '$NF == "total" {printf "%-24s %8.2f\n", "total", $(NF - 2) / n}
    NR > 2 && $1 ~ /^[0-9.]+$/ && $NF != "total" {
      errors = NF == 6 ? $5 : 0; printf "%-24s %8.2f %6.2f\n", $NF, $4 / n, errors / n }' \
    "$work/counts" | sort -k2 -g -r
done
