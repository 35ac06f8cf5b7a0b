#!/usr/bin/env bash
# hostile_bench.sh - tar32.dll (through driver.cpp, as arclib calls it) against bsdtar -xf on two
# hostile tar.gz inputs made here: wall time and peak memory (/usr/bin/time -v), side by side.
#
#   many: 200,000 files, each under a 3.8 KB path (15 shared folders of 250 bytes each)
#   deep: 10,000 folder entries, each inside the one before (d/d/d/...)
#
#   archivers/bench/hostile_bench.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR is configured (Release) when new and brought up to date; BENCH_LIBS, when set, names
# another folder whose tar32.dll is measured instead (an older build, say). WORK_DIR keeps the
# generated inputs between runs.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-/tmp/archivers-bench-build}
work=${2:-/tmp/archivers-hostile}
for tool in bsdtar /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here/.." -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$build" --target all archiver_bench_driver >/dev/null
driver=$build/archiver_bench_driver
libs=${BENCH_LIBS:-$build/bin}

mkdir -p "$work"
if [ ! -f "$work/many.tar.gz" ] || [ ! -f "$work/deep.tar.gz" ]; then
  python3 - "$work" <<'EOF'
import io, sys, tarfile
work = sys.argv[1]
def add(tar, name, kind, data=b""):
    info = tarfile.TarInfo(name)
    info.type, info.mtime, info.mode = kind, 1600000000, 0o755 if kind == tarfile.DIRTYPE else 0o644
    info.size = len(data)
    tar.addfile(info, io.BytesIO(data) if data else None)
with tarfile.open(work + "/many.tar.gz", "w:gz", format=tarfile.PAX_FORMAT) as tar:
    folder = "/".join(("%02d" % i) + "x" * 248 for i in range(15))
    for i in range(200000):
        add(tar, "%s/f%06d" % (folder, i), tarfile.REGTYPE, b"x")
with tarfile.open(work + "/deep.tar.gz", "w:gz", format=tarfile.PAX_FORMAT) as tar:
    for depth in range(1, 10001):
        add(tar, "/".join(["d"] * depth), tarfile.DIRTYPE)
EOF
fi

# One run: "seconds peak-KiB result".
measure() {
  local out=$1; shift
  rm -rf "$out"; mkdir -p "$out"
  local log; log=$(mktemp)
  local rc=0
  /usr/bin/time -v "$@" 2>"$log" >/dev/null || rc=$?
  local wall rss
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$log")
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$log")
  echo "$wall ${rss}KiB rc=$rc"
  rm -f "$log"
  rm -rf "$out"
}

printf '%-6s %-28s %-28s\n' input tar32.dll bsdtar
for input in many deep; do
  archive=$work/$input.tar.gz
  ours=$(measure "$work/out" "$driver" "$libs/tar32.dll" Tar "x \"$archive\" \"$work/out\"")
  theirs=$(measure "$work/out" bsdtar -xf "$archive" -C "$work/out")
  printf '%-6s %-28s %-28s\n' "$input" "$ours" "$theirs"
done
