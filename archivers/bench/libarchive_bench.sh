#!/usr/bin/env bash
# libarchive_bench.sh - the archiver libraries on the distribution's shared libarchive
# against the same libraries on the vendored static one, side by side: load and unload time,
# and extraction of a large ZIP and a large tar.gz.
#
#   archivers/bench/libarchive_bench.sh [WORK_DIR]
#
# Builds archivers/ twice (Release) under WORK_DIR, ARCLIB_LIBARCHIVE=system and =vendored.
# BENCH_SIZE_MB (default 200) of text-like data go into each archive; BENCH_RUNS (default 3)
# runs per case, best wall time reported; BENCH_LOADS (default 2000) load cycles.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work=${1:-/tmp/libarchive-bench}
size_mb=${BENCH_SIZE_MB:-200}
runs=${BENCH_RUNS:-3}
loads=${BENCH_LOADS:-2000}
mkdir -p "$work"

for variant in system vendored; do
  build=$work/build-$variant
  cmake -S "$here/.." -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DARCLIB_LIBARCHIVE=$variant >/dev/null
  cmake --build "$build" --target all archiver_bench_driver >/dev/null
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
  python3 - "$data" "$size_mb" <<'EOF'
import os, random, sys
root, size_mb = sys.argv[1], int(sys.argv[2])
rng = random.Random(1)
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
         for _ in range(4000)]
base = " ".join(rng.choice(words) for _ in range(400000)).encode()
total, index = size_mb << 20, 0
while total > 0:
    size = min(total, rng.randint(1024, 256 * 1024))
    folder = os.path.join(root, "d%02d" % (index % 37))
    os.makedirs(folder, exist_ok=True)
    start = rng.randrange(len(base) - size)
    with open(os.path.join(folder, "f%05d.txt" % index), "wb") as f:
        f.write(b"%d\n" % index + base[start:start + size])
    total -= size
    index += 1
EOF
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

for library in unzip32.dll:UnZip tar32.dll:Tar; do
  file=${library%%:*} entry=${library#*:}
  a=$("$work/load_loop" "$work/build-system/bin/$file" "$entry" "$loads")
  b=$("$work/load_loop" "$work/build-vendored/bin/$file" "$entry" "$loads")
  row "load+unload $file" "$a" "$b" us
done
for case in 'zip:big.zip:unzip32.dll:UnZip:-x  "@A@" "@D@"' 'tar.gz:big.tar.gz:tar32.dll:Tar:x "@A@" "@D@"'; do
  IFS=: read -r label archive file entry template <<<"$case"
  line=${template//@A@/$work/$archive}
  out=$work/out
  line=${line//@D@/$out}
  a=$(best_of "$work/build-system/archiver_bench_driver" "$work/build-system/bin/$file" "$entry" "$line")
  b=$(best_of "$work/build-vendored/archiver_bench_driver" "$work/build-vendored/bin/$file" "$entry" "$line")
  row "extract $label ($(du -m "$work/$archive" | cut -f1) MB)" "$a" "$b" s
done
rm -rf "$work/out"
for variant in system vendored; do
  printf "%-9s unzip32.dll %s bytes, needs: %s\n" "$variant" \
    "$(stat -c %s "$work/build-$variant/bin/unzip32.dll")" \
    "$(readelf -d "$work/build-$variant/bin/unzip32.dll" | awk '/NEEDED/ {gsub(/[][]/, "", $5); printf "%s ", $5}')"
done
echo "(ratio = vendored / system; best of $runs runs; $(nproc) CPUs)"
