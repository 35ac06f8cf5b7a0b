#!/usr/bin/env bash
# broker_cost.sh - what the staging folder and its publishing add to a request: 1,000
# requests of a one-file tar and of a one-file ZIP through tar32.dll / unzip32.dll (loaded,
# called and unloaded each time, as arclib does; archivers/bench/request_cost.cpp), with one
# build's libraries against another's, in interleaved rounds (bench/interleave.py).
#
#   bench/broker_cost.sh BEFORE_LIBRARY_DIR AFTER_LIBRARY_DIR [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
before=$1
after=$2
rounds=${3:-9}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

c++ -O2 -std=c++17 -I"$here/.." "$here/../archivers/bench/request_cost.cpp" -o "$work/request_cost" -ldl
printf 'hello\n' >"$work/a.txt"
tar -C "$work" -cf "$work/one.tar" a.txt
(cd "$work" && zip -q one.zip a.txt)

for row in "tar32.dll Tar x one.tar" "unzip32.dll UnZip -x one.zip"; do
  read -r library entry switch archive <<<"$row"
  line="$switch \"$work/$archive\" \"$work/out/%ld\""
  echo "$library, 1,000 requests:"
  python3 "$here/interleave.py" --rounds "$rounds" --prepare "rm -rf '$work/out'" \
    "before=$work/request_cost '$before/$library' $entry '$line' 1000 >/dev/null" \
    "after=$work/request_cost '$after/$library' $entry '$line' 1000 >/dev/null"
done
