#!/usr/bin/env bash
# list_bench.sh - listing a ZIP of LIST_COUNT (default 10,000) members: `Zelvorn -l` (and
# `-l --json`) against `unzip -l` and `lsar -l`, in interleaved rounds. Before timing, each
# tool's listing is checked to name every member. Results: $RESULTS/list.txt, list.json.
#   LIST_ROUNDS (default 7).
set -euo pipefail
. "$(dirname "$0")/common.sh"
need unzip lsar zip python3
build_bench

count=${LIST_COUNT:-10000}
rounds=${LIST_ROUNDS:-7}
dir=$WORK/list-$count
rm -rf "$dir" && mkdir -p "$dir"
cd "$dir"
# Members of a few hundred bytes in 100 folders, deflated, as a mail attachment of many
# small documents would hold them.
python3 - "$count" <<'PY'
import sys, zipfile
count = int(sys.argv[1])
with zipfile.ZipFile("many.zip", "w", zipfile.ZIP_DEFLATED) as archive:
    for i in range(count):
        archive.writestr("d%02d/member-%05d.txt" % (i % 100, i), "line %d\n" % i * (i % 50 + 1))
PY
zelvorn=$BUILD/bin/Zelvorn
# Every tool lists every member.
for tool in "$zelvorn -l many.zip" "$zelvorn -l --json many.zip" "unzip -l many.zip" \
  "lsar -l many.zip"; do
  listed=$($tool | grep -c 'member-' || true)
  [ "$listed" = "$count" ] || { echo "$tool listed $listed of $count members" >&2; exit 1; }
done

{
  machine
  echo "# a ZIP of $count members ($(stat -c %s many.zip) bytes), listed to /dev/null"
  python3 "$ROOT/bench/interleave.py" --rounds "$rounds" --json "$RESULTS/list.json" \
    "zelvorn=$zelvorn -l many.zip >/dev/null" \
    "zelvorn-json=$zelvorn -l --json many.zip >/dev/null" \
    "unzip=unzip -l many.zip >/dev/null" \
    "lsar=lsar -l many.zip >/dev/null"
} | tee "$RESULTS/list.txt"
