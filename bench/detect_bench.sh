#!/usr/bin/env bash
# detect_bench.sh - TypeCheck against `file -b` and the least a correct detector does
# (detect_floor) on the same generated files, in interleaved rounds (bench/interleave.py).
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

# TypeCheck answers one line per file into a pipe: "name: FORMAT archive" and so on.
xargs -a list -n "$batch" "$typecheck" </dev/null >typecheck.out
xargs -a list -n "$batch" "$floor" >floor.out
python3 - expected.tsv typecheck.out floor.out <<'EOF'
import collections, re, sys
expected = dict(line.split("\t")[:2] for line in open(sys.argv[1]))
names = {"not recognised": "NONE", "Chromakey disguise": "CHROMAKEY"}
got = {}
for line in open(sys.argv[2], encoding="utf-8", errors="surrogateescape"):
    name, _, answer = line.rstrip("\n").rpartition(": ")
    got[name] = names.get(answer, answer.split(" ")[0])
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

# Interleaved rounds. DETECT_OTHER: more detectors (other builds' TypeCheck or
# detect_floor), paths from the top of the tree separated by blanks, timed beside.
other=()
for program in ${DETECT_OTHER:-}; do
  other+=("$program=xargs -a list -n $batch $(realpath "$ROOT/$program") </dev/null >/dev/null")
done
{
  machine
  echo "# $count files ($(du -sm . | cut -f1) MB), $batch per process; cwd $corpus"
  python3 "$ROOT/bench/interleave.py" --rounds "${DETECT_ROUNDS:-15}" --warmup 2 \
    --json "$RESULTS/detect.json" \
    "TypeCheck=xargs -a list -n $batch $typecheck </dev/null >/dev/null" \
    "detect_floor=xargs -a list -n $batch $floor >/dev/null" "${other[@]}"
  # file -b is some 25 times slower: a few rounds of its own.
  python3 "$ROOT/bench/interleave.py" --rounds 3 --json "$RESULTS/detect_file.json" \
    "TypeCheck=xargs -a list -n $batch $typecheck </dev/null >/dev/null" \
    "file -b=xargs -a list -n $batch file -b >/dev/null"
} | tee "$RESULTS/detect.txt"

# What a process costs before its first file: each program on one file, without a shell
# (hyperfine gives it an empty standard input).
hyperfine -N --warmup 10 --min-runs 200 --export-json "$RESULTS/detect_startup.json" \
  -n TypeCheck "$typecheck f00001" -n "file -b" "file -b f00001" \
  -n detect_floor "$floor f00001" >/dev/null
python3 - "$RESULTS/detect_startup.json" "$RESULTS/detect.json" "$count" "$batch" \
  "$RESULTS/detect_file.json" <<'EOF' |
import json, statistics, sys
start = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
whole = {}
for path in (sys.argv[2], sys.argv[5]):
    for r in json.load(open(path))["results"]:
        whole.setdefault(r["name"], statistics.median(r["times"]))
whole = {n: whole[n] for n in start}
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
