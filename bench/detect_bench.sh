#!/usr/bin/env bash
# detect_bench.sh - TypeCheck against `file -b` and the system-call floor (detect_floor) on
# the same generated files, timed side by side in one hyperfine run.
#
#   DETECT_COUNT (default 10000) files, DETECT_SEED (default 20240606), DETECT_BATCH
#   (default 1000) file names per process for all three.
# The answers of TypeCheck and of the floor are checked against the generator's before
# anything is timed. Results: $RESULTS/detect.{txt,json,md}.
set -euo pipefail
. "$(dirname "$0")/common.sh"
need python3 hyperfine file iconv xargs
build_bench

count=${DETECT_COUNT:-10000}
seed=${DETECT_SEED:-20240606}
batch=${DETECT_BATCH:-1000}
corpus=$WORK/detect-$count-$seed
if [ ! -f "$corpus/expected.tsv" ]; then
  rm -rf "$corpus"
  python3 "$ROOT/bench/gen_detect_corpus.py" "$corpus.tmp" "$count" "$seed"
  mv "$corpus.tmp" "$corpus"
fi
cd "$corpus"
cut -f1 expected.tsv >list
typecheck=$BUILD/bin/TypeCheck
floor=$BUILD/bench/detect_floor

# TypeCheck answers "[name]" then one sentence per file.
xargs -a list -n "$batch" "$typecheck" </dev/null | iconv -f CP932 -t UTF-8 >typecheck.out
xargs -a list -n "$batch" "$floor" >floor.out
python3 - expected.tsv typecheck.out floor.out <<'EOF'
import collections, re, sys
expected = dict(line.split("\t")[:2] for line in open(sys.argv[1]))
names = {"非圧縮": "NONE", "Chromakey": "CHROMAKEY"}
got, current = {}, None
for line in open(sys.argv[2], encoding="utf-8"):
    line = line.rstrip("\r\n")
    match = re.fullmatch(r"\[(.*)\]", line)
    if match:
        current = match.group(1)
        continue
    kind = re.match(r"ファイルは(\w+)形式|(非圧縮)", line)
    if kind and current is not None:
        got[current] = names.get(kind.group(1) or kind.group(2), kind.group(1))
        current = None
wrong = [n for n in expected if got.get(n) != expected[n]]
if wrong:
    sys.exit("TypeCheck: %d of %d answers wrong, e.g. %s: %s, expected %s" %
             (len(wrong), len(expected), wrong[0], got.get(wrong[0]), expected[wrong[0]]))
floor = collections.Counter()
for line in open(sys.argv[3]):
    name, number = line.split()
    floor[name] += int(number)
if floor != collections.Counter(expected.values()):
    sys.exit("detect_floor: counts %s, expected %s" % (dict(floor), collections.Counter(expected.values())))
print("answers checked: TypeCheck per file, detect_floor per format, %d files" % len(expected))
EOF
xargs -a list -n "$batch" file -b >/dev/null

hyperfine --warmup 2 --min-runs 5 --export-json "$RESULTS/detect.json" \
  --export-markdown "$RESULTS/detect.md" \
  -n TypeCheck "xargs -a list -n $batch $typecheck </dev/null >/dev/null" \
  -n "file -b" "xargs -a list -n $batch file -b >/dev/null" \
  -n detect_floor "xargs -a list -n $batch $floor >/dev/null"

{
  machine
  echo "# $count files ($(du -sm . | cut -f1) MB), $batch per process; cwd $corpus"
  python3 - "$RESULTS/detect.json" "$count" <<'EOF'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
count = int(sys.argv[2])
for name, r in results.items():
    print("%-12s mean %8.1f ms ± %5.1f  median %8.1f ms  (%5.2f µs per file, %d runs)" %
          (name, r["mean"] * 1e3, r["stddev"] * 1e3, r["median"] * 1e3,
           r["median"] * 1e6 / count, len(r["times"])))
t, f, l = (results[n] for n in ("TypeCheck", "file -b", "detect_floor"))
for stat in ("mean", "median"):
    print("%-6s: file -b / TypeCheck = %5.1fx (goal >= 25)   TypeCheck / floor = %4.2fx (goal <= 1.3)"
          % (stat, f[stat] / t[stat], t[stat] / l[stat]))
EOF
} | tee "$RESULTS/detect.txt"

# What a process costs before its first file: each program on one file, without a shell
# (hyperfine gives it an empty standard input).
hyperfine -N --warmup 10 --min-runs 200 --export-json "$RESULTS/detect_startup.json" \
  -n TypeCheck "$typecheck f00001" -n "file -b" "file -b f00001" \
  -n detect_floor "$floor f00001" >/dev/null
python3 - "$RESULTS/detect_startup.json" "$RESULTS/detect.json" "$count" "$batch" <<'EOF' |
import json, sys
start = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
whole = {r["command"]: r["median"] for r in json.load(open(sys.argv[2]))["results"]}
count, batch = int(sys.argv[3]), int(sys.argv[4])
processes = -(-count // batch)
for name, seconds in start.items():
    print("one process on one file: %-12s median %6.2f ms" % (name, seconds * 1e3))
# The median of the whole run less one start per process, per file.
per_file = {n: (whole[n] - processes * start[n]) / count for n in whole}
print("per file, starts taken out: TypeCheck %.2f µs, file -b %.2f µs, floor %.2f µs;"
      " file -b / TypeCheck = %.1fx, TypeCheck / floor = %.2fx" %
      (per_file["TypeCheck"] * 1e6, per_file["file -b"] * 1e6, per_file["detect_floor"] * 1e6,
       per_file["file -b"] / per_file["TypeCheck"], per_file["TypeCheck"] / per_file["detect_floor"]))
EOF
  tee -a "$RESULTS/detect.txt"

# System calls per file, when strace is there (a diagnosis, not a timing).
if command -v strace >/dev/null; then
  head -1000 list >list.1000
  for program in "$typecheck" "$floor"; do
    strace -c -o strace.out "$program" $(cat list.1000) </dev/null >/dev/null
    echo "$(basename "$program"): system calls on 1,000 files (strace -c):"
    awk 'NR > 2 && $NF != "total" && $4 ~ /^[0-9]+$/ && $4 >= 100 { printf "  %s %d", $NF, $4 }
         $NF == "total" { printf "\n  total %d\n", $4 }' strace.out
  done | tee -a "$RESULTS/detect.txt"
fi
