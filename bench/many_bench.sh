#!/usr/bin/env bash
# many_bench.sh - many small archives, interleaved rounds (bench/interleave.py):
#   mixed: one Zelvorn run with MANY_COUNT (default 1000) requests, half ZIP and half LZH,
#          against as many `bsdtar -xf` runs and one `7z x` run over all of them;
#   zip:   the same with MANY_COUNT ZIP archives, also against as many `unzip` runs;
#   and Zelvorn beside stand-in archiver libraries that do nothing, and Zelvorn with
#   ARCLIB_DECODER_SERVICE=0 (a decoder process started for each request).
# Then the instructions one request costs (callgrind, 100 requests against 10), and
# request_bench: the library's own cost per call.
#   MANY_ROUNDS (default 7). Results: $RESULTS/many.txt, many.json, request_bench*.txt.
set -euo pipefail
. "$(dirname "$0")/common.sh"
need bsdtar unzip 7z zip diff valgrind
build_bench

count=${MANY_COUNT:-1000}
rounds=${MANY_ROUNDS:-7}
dir=$WORK/many-$count
rm -rf "$dir" && mkdir -p "$dir/src" "$dir/stand-in" "$dir/mixed" "$dir/zip"
cd "$dir"
# Three small text files, packed once per format and copied under many names.
for i in 1 2 3; do
  python3 -c "import sys; sys.stdout.write(''.join('line %d of file $i\n' % n for n in range($i * 40)))" \
    >"src/t$i.txt"
done
(cd src && zip -q ../one.zip t1.txt t2.txt t3.txt)
# Debian's lha (lhasa) only reads; a real writer is used when there is one, else the
# small lh5 fixture.
if ! (cd src && lha aq ../one.lzh t1.txt t2.txt t3.txt) >/dev/null 2>&1; then
  cp "$ROOT/../shared/fixtures/archives/lzh_h2_lh5_single.lzh" one.lzh
fi
python3 - "$count" <<'EOF'
import shutil, sys
count = int(sys.argv[1])
for kind in ("mixed", "zip"):
    with open(kind + ".stems", "w") as stems, open(kind + ".requests", "w") as requests, \
            open(kind + ".bsdtar.sh", "w") as bsdtar, open(kind + ".unzip.sh", "w") as unzip:
        for i in range(count):
            stem, ext = ("z%04d" % i, "zip") if kind == "zip" or i % 2 == 0 else ("l%04d" % i, "lzh")
            shutil.copyfile("one." + ext, "%s/%s.%s" % (kind, stem, ext))
            stems.write(stem + "\n")
            requests.write('%s/%s.%s "out/" -c\n' % (kind, stem, ext))
            bsdtar.write("bsdtar -xf %s/%s.%s -C out/%s\n" % (kind, stem, ext, stem))
            unzip.write("unzip -qo %s/%s.%s -d out/%s\n" % (kind, stem, ext, stem))
            with open(kind + ".core", "a") as core:
                core.write("%s/%s.%s out/%s\n" % (kind, stem, ext, stem))
EOF
cp "$BUILD/bin/Zelvorn" stand-in/
cp "$BUILD"/fakes/all/* stand-in/
prepare() { echo "rm -rf out && mkdir out && (cd out && xargs -a ../$1.stems mkdir)"; }
zelvorn() { echo "mapfile -t r <$1.requests && $2 \"\${r[@]}\" </dev/null >/dev/null"; }
sevenzip() { echo "7z x -y -bso0 -bsp0 '$1/*' -o'out/*'"; }

# The answers first: every tool unpacks the same trees as Zelvorn, which reports no failure.
for kind in mixed zip; do
  bash -c "$(prepare $kind)"
  mapfile -t r <$kind.requests
  if ! "$BUILD/bin/Zelvorn" "${r[@]}" </dev/null 2>zelvorn.err; then
    echo "Zelvorn failed on $(wc -l <zelvorn.err) $kind requests" >&2
    exit 1
  fi
  rm -rf out.zelvorn && mv out out.zelvorn
  tools=("sh $kind.bsdtar.sh" "$(sevenzip $kind)")
  [ $kind = zip ] && tools+=("sh $kind.unzip.sh")
  for tool in "${tools[@]}"; do
    bash -c "$(prepare $kind)" && bash -c "$tool"
    diff -r out.zelvorn out >/dev/null || { echo "$kind: '$tool' unpacked differently" >&2; exit 1; }
  done
  rm -rf out.zelvorn out
done
echo "answers checked: $count archives of each set, every tool's tree equals Zelvorn's"

# The core alone, in one process: the work a request cannot do without (a build without it
# leaves it out).
core_loop=()
[ -x "$BUILD/bench/core_loop" ] && core_loop=("core in one process=$BUILD/bench/core_loop mixed.core"
  "core, a process forked per archive=$BUILD/bench/core_loop --fork mixed.core")
{
  machine
  echo "# $count archives a set; one.zip $(stat -c %s one.zip) bytes, one.lzh $(stat -c %s one.lzh) bytes"
  echo "## mixed: half ZIP, half LZH"
  python3 "$ROOT/bench/interleave.py" --rounds "$rounds" --prepare "$(prepare mixed)" \
    --json "$RESULTS/many_mixed.json" \
    "Zelvorn, $count requests=$(zelvorn mixed "$BUILD/bin/Zelvorn")" \
    "Zelvorn, $count requests, a decoder each=$(zelvorn mixed "env ARCLIB_DECODER_SERVICE=0 $BUILD/bin/Zelvorn")" \
    "bsdtar -xf, $count processes=sh mixed.bsdtar.sh" \
    "7z x, one process=$(sevenzip mixed)" \
    "Zelvorn, $count requests, stand-ins=$(zelvorn mixed stand-in/Zelvorn)" "${core_loop[@]}"
  echo "## zip: all ZIP"
  python3 "$ROOT/bench/interleave.py" --rounds "$rounds" --prepare "$(prepare zip)" \
    --json "$RESULTS/many_zip.json" \
    "Zelvorn, $count requests=$(zelvorn zip "$BUILD/bin/Zelvorn")" \
    "Zelvorn, $count requests, a decoder each=$(zelvorn zip "env ARCLIB_DECODER_SERVICE=0 $BUILD/bin/Zelvorn")" \
    "unzip, $count processes=sh zip.unzip.sh" \
    "bsdtar -xf, $count processes=sh zip.bsdtar.sh" \
    "7z x, one process=$(sevenzip zip)"
  # Instructions per request: the difference between 100 and 10 requests, over 90. Valgrind
  # refuses a descriptor limit below its own descriptors (hence ARCLIB_DECODER_OPEN_FILES=0)
  # and knows no pidfd_open (3.19), so the count is of requests that start a decoder each.
  for n in 10 100; do
    bash -c "$(prepare mixed)"
    mapfile -t r < <(head -$n mixed.requests)
    ARCLIB_DECODER_SERVICE=0 ARCLIB_DECODER_OPEN_FILES=0 valgrind --tool=callgrind \
      --trace-children=yes --callgrind-out-file=cg.$n.%p.out "$BUILD/bin/Zelvorn" "${r[@]}" \
      </dev/null >/dev/null 2>&1 ||
      { echo "Zelvorn failed under callgrind" >&2; exit 1; }
  done
  python3 - <<'EOF'
import glob
def total(n):  # over Zelvorn and every process it started (the decoder's)
    count = 0
    for path in glob.glob("cg.%d.*.out" % n):
        for line in open(path):
            if line.startswith("summary:") or line.startswith("totals:"):
                count += int(line.split()[1])
                break
    return count
print("instructions per request, all processes (callgrind, mixed, (I(100) - I(10)) / 90): %.0f"
      % ((total(100) - total(10)) / 90))
EOF
  rm -rf out cg.*.out
  python3 - "$RESULTS/many_mixed.json" "$count" <<'EOF'
import json, statistics, sys
results = {r["name"]: statistics.median(r["times"])
           for r in json.load(open(sys.argv[1]))["results"]}
count = int(sys.argv[2])
zelvorn = results["Zelvorn, %d requests" % count]
if "core in one process" in results:
    print("per request over the core's own work: (Zelvorn - core in one process) / %d = %.3f ms"
          % (count, (zelvorn - results["core in one process"]) * 1e3 / count))
EOF
} | tee "$RESULTS/many.txt"

# The library alone, per call: the stand-ins sit beside request_bench.
"$BUILD/bench/request_bench" --benchmark_out="$RESULTS/request_bench.json" \
  --benchmark_out_format=json | tee "$RESULTS/request_bench.txt"

# The library check again, beside the real archiver libraries: what loading and releasing
# one of them costs.
mkdir -p real-libs && cp "$BUILD/bench/request_bench" "$BUILD"/bin/*.dll real-libs/
real-libs/request_bench --benchmark_filter='^CheckOne/' | tee "$RESULTS/request_bench_real.txt"
