#!/usr/bin/env bash
# many_bench.sh - many small archives: one Zelvorn run with MANY_COUNT (default 1000)
# requests, half ZIP and half LZH made with zip and lha, against as many `bsdtar -xf` runs
# on the same archives; and the same Zelvorn run against stand-in archiver libraries that
# do nothing. Then request_bench: the library's own cost per request.
# Results: $RESULTS/many.{txt,json,md}, $RESULTS/request_bench.{txt,json},
# $RESULTS/request_bench_real.txt.
set -euo pipefail
. "$(dirname "$0")/common.sh"
need hyperfine bsdtar zip lha diff
build_bench

count=${MANY_COUNT:-1000}
dir=$WORK/many-$count
rm -rf "$dir" && mkdir -p "$dir/src" "$dir/stand-in"
cd "$dir"
# Three small text files, packed once per format and copied under many names.
for i in 1 2 3; do
  python3 -c "import sys; sys.stdout.write(''.join('line %d of file $i\n' % n for n in range($i * 40)))" \
    >"src/t$i.txt"
done
(cd src && zip -q ../one.zip t1.txt t2.txt t3.txt && lha aq ../one.lzh t1.txt t2.txt t3.txt)
python3 - "$count" <<'EOF'
import shutil, sys
with open("stems", "w") as stems, open("requests", "w") as requests, \
        open("bsdtar_runs.sh", "w") as runs:
    for i in range(int(sys.argv[1])):
        stem, ext = ("z%04d" % i, "zip") if i % 2 == 0 else ("l%04d" % i, "lzh")
        shutil.copyfile("one." + ext, "%s.%s" % (stem, ext))
        stems.write(stem + "\n")
        requests.write('%s.%s "out/" -c\n' % (stem, ext))
        runs.write("bsdtar -xf %s.%s -C out/%s\n" % (stem, ext, stem))
EOF
cp "$BUILD/bin/Zelvorn" stand-in/
cp "$BUILD"/fakes/all/* stand-in/
prepare='rm -rf out && mkdir out && (cd out && xargs -a ../stems mkdir)'
zelvorn="mapfile -t r <requests && $BUILD/bin/Zelvorn \"\${r[@]}\" </dev/null >/dev/null"
standin="mapfile -t r <requests && stand-in/Zelvorn \"\${r[@]}\" </dev/null >/dev/null"

# The answers first: Zelvorn reports no failure and unpacks what bsdtar unpacks.
bash -c "$prepare"
mapfile -t r <requests
"$BUILD/bin/Zelvorn" "${r[@]}" </dev/null | iconv -f CP932 -t UTF-8 >zelvorn.out
if grep -q '解凍できません' zelvorn.out; then
  echo "Zelvorn failed on $(grep -c '解凍できません' zelvorn.out) requests" >&2
  exit 1
fi
mv out out.zelvorn
bash -c "$prepare"
sh bsdtar_runs.sh
diff -r out.zelvorn out >/dev/null || { echo "Zelvorn and bsdtar unpacked differently" >&2; exit 1; }
echo "answers checked: $count archives, Zelvorn's tree equals bsdtar's"
rm -rf out.zelvorn

hyperfine --shell=bash --warmup 1 --min-runs 5 --prepare "$prepare" \
  --export-json "$RESULTS/many.json" --export-markdown "$RESULTS/many.md" \
  -n "Zelvorn, $count requests" "$zelvorn" \
  -n "bsdtar -xf, $count runs" "sh bsdtar_runs.sh" \
  -n "Zelvorn, $count requests, stand-ins" "$standin"
rm -rf out

{
  machine
  echo "# $count archives ($((count / 2)) ZIP, $((count / 2)) LZH; $(stat -c %s one.zip) and $(stat -c %s one.lzh) bytes); cwd $dir"
  python3 - "$RESULTS/many.json" "$count" <<'EOF'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
count = int(sys.argv[2])
for r in results:
    print("%-38s mean %8.1f ms ± %5.1f  median %8.1f ms  (%6.1f µs per archive, %d runs)" %
          (r["command"], r["mean"] * 1e3, r["stddev"] * 1e3, r["median"] * 1e3,
           r["median"] * 1e6 / count, len(r["times"])))
z, b, s = results
print("bsdtar runs / Zelvorn = %.1fx (median)" % (b["median"] / z["median"]))
EOF
} | tee "$RESULTS/many.txt"

# The library alone, per call: the stand-ins sit beside request_bench.
"$BUILD/bench/request_bench" --benchmark_out="$RESULTS/request_bench.json" \
  --benchmark_out_format=json | tee "$RESULTS/request_bench.txt"

# The library check again, beside the real archiver libraries: what loading and releasing
# one of them costs.
mkdir -p real-libs && cp "$BUILD/bench/request_bench" "$BUILD"/bin/*.dll real-libs/
real-libs/request_bench --benchmark_filter='^CheckOne/' | tee "$RESULTS/request_bench_real.txt"
