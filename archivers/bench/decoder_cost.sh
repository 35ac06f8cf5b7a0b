#!/usr/bin/env bash
# decoder_cost.sh - per-request cost of the archiver libraries, builds side by side: each
# request loads the library (tar32.dll, unzip32.dll), extracts a one-file archive and unloads
# the library, as arclib does. Each round runs REQUESTS requests with every build in turn (and
# the last build once more with Landlock and seccomp switched off), so that a change in the
# machine's load falls on all of them alike; printed: the median of the rounds' mean ms per
# request, the fastest and slowest round, and the ratio to the first build.
#
#   archivers/bench/decoder_cost.sh LIBRARY_DIR... [REQUESTS]     (ROUNDS=7 by default)
#
# With CALLS=1, the system calls a request makes instead, each build's counted with `strace -f -c`
# (the caller, the service and its workers) over REQUESTS requests after 20 that start the
# service: the calls a request, and the failed ones.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
builds=()
requests=500
for argument in "$@"; do
  if [[ $argument =~ ^[0-9]+$ ]]; then requests=$argument; else builds+=("$argument"); fi
done
rounds=${ROUNDS:-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

c++ -O2 -std=c++17 -I"$here/../.." "$here/request_cost.cpp" -o "$work/request_cost" -ldl
printf 'hello\n' >"$work/a.txt"
tar -C "$work" -cf "$work/one.tar" a.txt
(cd "$work" && zip -q one.zip a.txt)

echo "# $(date -u +%Y-%m-%dT%H:%MZ), load $(cut -d' ' -f1-3 /proc/loadavg), on $(df --output=fstype "$work" | tail -1)"
if [ "${CALLS:-0}" = 1 ]; then
  for row in "tar32.dll Tar x one.tar" "unzip32.dll UnZip -x one.zip"; do
    read -r library entry switch archive <<<"$row"
    line="$switch \"$work/$archive\" \"$work/out/%ld\""
    for build in "${builds[@]}"; do
      rm -rf "$work/out"
      "$work/request_cost" "$build/$library" "$entry" "$line" 20 >/dev/null
      rm -rf "$work/out"
      strace -f -c -o "$work/counts" "$work/request_cost" "$build/$library" "$entry" "$line" \
        "$requests" >/dev/null
      echo "## $library, $build: system calls a request (calls, failed)"
      awk -v n="$requests" '$NF == "total" {printf "%-24s %8.2f\n", "total", $(NF - 2) / n}
        NR > 2 && $1 ~ /^[0-9.]+$/ && $NF != "total" {
          printf "%-24s %8.2f %6.2f\n", $NF, $4 / n, (NF == 6 ? $5 : 0) / n }' \
        "$work/counts" | sort -k2 -g -r
    done
  done
  exit 0
fi
echo "mean ms per request, median of $rounds rounds x $requests requests (fastest .. slowest), / the first build"
for row in "tar32.dll Tar x one.tar" "unzip32.dll UnZip -x one.zip"; do
  read -r library entry switch archive <<<"$row"
  line="$switch \"$work/$archive\" \"$work/out/%ld\""
  : >"$work/figures"
  for ((round = 0; round < rounds; round++)); do
    for ((i = 0; i <= ${#builds[@]}; i++)); do
      rm -rf "$work/out"
      if ((i < ${#builds[@]})); then
        figure=$("$work/request_cost" "${builds[i]}/$library" "$entry" "$line" "$requests")
      else
        figure=$(ARCLIB_DECODER_LANDLOCK=0 ARCLIB_DECODER_SECCOMP=0 \
          "$work/request_cost" "${builds[i - 1]}/$library" "$entry" "$line" "$requests")
      fi
      echo "$i $figure" >>"$work/figures"
    done
  done
  for ((i = 0; i <= ${#builds[@]}; i++)); do
    name=${builds[i]:-"${builds[i - 1]}, no confinement"}
    sort -k2 -g "$work/figures" | awk -v i="$i" '$1 == i {print $2}' >"$work/sorted"
    first=$(awk '$1 == 0 {print $2}' "$work/figures" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')
    awk -v lib="$library" -v name="$name" -v first="$first" \
      '{a[NR] = $1} END {m = a[int((NR + 1) / 2)]; printf "%-12s %-48s %7.3f (%.3f .. %.3f) %5.2fx\n", lib, name, m, a[1], a[NR], m / first}' "$work/sorted"
  done
done
