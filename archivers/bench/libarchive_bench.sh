#!/usr/bin/env bash
# libarchive_bench.sh - the archiver libraries on the distribution's shared libarchive
# against the same libraries on the vendored static one, side by side: load and unload time,
# and extraction of a large ZIP and a large tar.gz.
#
#   archivers/bench/libarchive_bench.sh [WORK_DIR]
#
# Builds archivers/ twice (Release) under WORK_DIR, ARCLIB_LIBARCHIVE=system and =vendored.
# BENCH_SIZE_MB (default 200) of text-like data go into each archive; BENCH_RUNS (default 3)
# runs per case, best wall time reported; BENCH_LOADS (default 2000) load cycles of the
# front-end library; BENCH_CALLS (default 200) requests on a small ZIP, each through the
# decoder process (which is what links libarchive).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work=${1:-/tmp/libarchive-bench}
size_mb=${BENCH_SIZE_MB:-200}
runs=${BENCH_RUNS:-3}
loads=${BENCH_LOADS:-2000}
calls=${BENCH_CALLS:-200}
mkdir -p "$work"

for variant in system vendored; do
  build=$work/build-$variant
  cmake -S "$here/.." -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DARCLIB_LIBARCHIVE=$variant >/dev/null
  cmake --build "$build" --target all archiver_bench_driver >/dev/null
  ln -sf ../archiver_bench_driver "$build/bin/archiver_bench_driver" 2>/dev/null || true
done

# dlopen, dlsym and dlclose of one library, LOADS times; prints microseconds per cycle.
cat >"$work/load_loop.c" <<'EOF'
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
int main(int argc, char **argv) {
  int loads = atoi(argv[3]);
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (int i = 0; i < loads; i++) {
    void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL || dlsym(library, argv[2]) == NULL) return 1;
    dlclose(library);
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  printf("%.1f\n", ((end.tv_sec - start.tv_sec) * 1e9 + (end.tv_nsec - start.tv_nsec)) / 1e3 / loads);
  return 0;
}
EOF
cc -O2 -o "$work/load_loop" "$work/load_loop.c" -ldl

data=$work/data
if [ ! -f "$work/.data-$size_mb" ]; then
  rm -rf "$data" "$work/big.zip" "$work/big.tar.gz" && mkdir -p "$data"
  python3 "$here/text_tree.py" "$data" "$size_mb"
  (cd "$data" && zip -qr "$work/big.zip" .)
  (cd "$data" && tar -czf "$work/big.tar.gz" .)
  touch "$work/.data-$size_mb"
fi

best_of() {  # command...; prints the best wall seconds of $runs runs, output folder $out
  local best="" s
  for ((i = 0; i < runs; i++)); do
    rm -rf "$out" && mkdir -p "$out"
    s=$(/usr/bin/time -f "%e" "$@" 2>&1 >/dev/null | tail -1)
    if [ -z "$best" ] || awk "BEGIN{exit !($s < $best)}"; then best=$s; fi
  done
  echo "$best"
}

printf "%-22s %12s %12s %6s\n" case system vendored ratio
row() { awk -v l="$1" -v a="$2" -v b="$3" -v u="$4" \
  'BEGIN {printf "%-22s %10.2f%-2s %10.2f%-2s %6.2f\n", l, a, u, b, u, (a > 0 ? b / a : 0)}'; }

# A small archive many times: each request starts the decoder, which carries libarchive.
small=$here/../../samples/hello.zip
for variant in system vendored; do
  out=$work/out
  start=$(date +%s%N)
  for ((i = 0; i < calls; i++)); do
    rm -rf "$out"
    "$work/build-$variant/bin/archiver_bench_driver" "$work/build-$variant/bin/unzip32.dll" UnZip \
      "-x  \"$small\" \"$out\""
  done
  end=$(date +%s%N)
  declare "per_call_$variant=$(awk -v a="$start" -v b="$end" -v n="$calls" 'BEGIN {print (b - a) / 1e3 / n}')"
done
row "small zip, per request" "$per_call_system" "$per_call_vendored" us
for variant in system vendored; do
  a=$("$work/load_loop" "$work/build-$variant/bin/unzip32.dll" UnZip "$loads")
  declare "load_$variant=$a"
done
row "load+unload unzip32.dll" "$load_system" "$load_vendored" us
for case in 'zip:big.zip:unzip32.dll:UnZip:-x  "@A@" "@D@"' 'tar.gz:big.tar.gz:tar32.dll:Tar:x "@A@" "@D@"'; do
  IFS=: read -r label archive file entry template <<<"$case"
  line=${template//@A@/$work/$archive}
  out=$work/out
  line=${line//@D@/$out}
  a=$(best_of "$work/build-system/bin/archiver_bench_driver" "$work/build-system/bin/$file" "$entry" "$line")
  b=$(best_of "$work/build-vendored/bin/archiver_bench_driver" "$work/build-vendored/bin/$file" "$entry" "$line")
  row "extract $label ($(du -m "$work/$archive" | cut -f1) MB)" "$a" "$b" s
done
rm -rf "$work/out"
for variant in system vendored; do
  printf "%-9s arclib-decoder %s bytes, needs: %s\n" "$variant" \
    "$(stat -c %s "$work/build-$variant/bin/arclib-decoder")" \
    "$(readelf -d "$work/build-$variant/bin/arclib-decoder" | awk '/NEEDED/ {gsub(/[][]/, "", $5); printf "%s ", $5}')"
done
echo "(ratio = vendored / system; best of $runs runs; $(nproc) CPUs)"
