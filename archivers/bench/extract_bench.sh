#!/usr/bin/env bash
# extract_bench.sh - our archiver libraries (called through bench/driver.cpp, as arclib calls
# them) against bsdtar -xf on the same large inputs: wall time and peak memory, side by side.
#
#   archivers/bench/extract_bench.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR is configured (Release) when new, and brought up to date. WORK_DIR keeps the
# generated inputs between runs. BENCH_SIZE_MB (default 300) sets the amount of data in the
# ZIP and the tar.gz; the LZH holds a tenth of it, since the only LZH writer on Debian (jlha,
# in Java) is slow. BENCH_RUNS (default 3) runs per tool; the best wall time is reported,
# peak memory is the largest seen.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-/tmp/archivers-bench-build}
work=${2:-/tmp/archivers-bench}
size_mb=${BENCH_SIZE_MB:-300}
runs=${BENCH_RUNS:-3}

for tool in bsdtar /usr/bin/time python3 zip tar; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here/.." -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$build" --target all archiver_bench_driver >/dev/null
driver=$build/archiver_bench_driver
libs=$build/bin

# Inputs: text-like files of 1 KiB to 256 KiB (about 3:1 under deflate) in nested folders.
data=$work/data
if [ ! -f "$work/.data-$size_mb" ]; then
  rm -rf "$work" && mkdir -p "$data"
  python3 "$here/text_tree.py" "$data" "$size_mb" --nested
  (cd "$data" && zip -qr "$work/big.zip" .)
  (cd "$data" && tar -czf "$work/big.tar.gz" .)
  if command -v lha >/dev/null; then
    mkdir -p "$work/lzhdata"
    cp -r "$data"/d0[0-3] "$work/lzhdata"/
    (cd "$work/lzhdata" && lha aq "$work/big.lzh" d0[0-3] >/dev/null 2>&1) || rm -f "$work/big.lzh"
  fi
  touch "$work/.data-$size_mb"
fi

# Prints "seconds peak_kib" of the best run of a command whose output folder is $out.
measure() {
  local best_s="" peak_k=0 line s k
  for ((i = 0; i < runs; i++)); do
    rm -rf "$out" && mkdir -p "$out"
    line=$(/usr/bin/time -f "%e %M" "$@" 2>&1 >/dev/null | tail -1)
    s=${line% *} k=${line#* }
    if [ -z "$best_s" ] || awk "BEGIN{exit !($s < $best_s)}"; then best_s=$s; fi
    ((k > peak_k)) && peak_k=$k
  done
  echo "$best_s $peak_k"
}

printf "%-12s %8s | %9s %9s %6s | %9s %9s %6s | %s\n" input MB ours_s bsdtar_s ratio \
  ours_MiB bsdtar_MiB ratio tree
compare() {  # label archive library entry command-line-template
  local label=$1 archive=$2 lib=$3 entry=$4 template=$5
  [ -f "$archive" ] || { printf "%-12s skipped (no input)\n" "$label"; return; }
  out=$work/out-ours
  local line=${template//@A@/$archive}
  line=${line//@D@/$out}
  read -r ours_s ours_k < <(measure "$driver" "$libs/$lib" "$entry" "$line")
  rm -rf "$out"
  "$driver" "$libs/$lib" "$entry" "$line" || echo "$label: our library reported an error" >&2
  out=$work/out-bsdtar
  read -r ref_s ref_k < <(measure bsdtar -xf "$archive" -C "$out")
  local same=same
  diff -r --no-dereference "$work/out-ours" "$work/out-bsdtar" >/dev/null || same=DIFFERENT
  awk -v l="$label" -v mb="$(du -m "$archive" | cut -f1)" -v os="$ours_s" -v bs="$ref_s" \
    -v ok="$ours_k" -v bk="$ref_k" -v t="$same" 'BEGIN {
      printf "%-12s %8d | %9.2f %9.2f %6.2f | %9.1f %9.1f %6.2f | %s\n",
        l, mb, os, bs, (bs > 0 ? os / bs : 0), ok / 1024, bk / 1024, (bk > 0 ? ok / bk : 0), t }'
}

compare zip "$work/big.zip" unzip32.dll UnZip '-x  "@A@" "@D@"'
compare tar.gz "$work/big.tar.gz" tar32.dll Tar 'x "@A@" "@D@"'
compare lzh "$work/big.lzh" unlha32.dll Unlha 'e "@A@" -x1m1 "@D@"'
rm -rf "$work/out-ours" "$work/out-bsdtar"
echo "(ratio = ours / bsdtar; best of $runs runs; $(nproc) CPUs; $(bsdtar --version | head -1))"
