#!/usr/bin/env bash
# win32_extract.sh - the Win32 archiver DLLs under Wine against the Linux libraries on the same
# archives: each library called once as arclib calls it (the Win32 driver under Wine, the
# Linux bench driver natively), and Zelvorn itself on the large ZIP. Best wall time of RUNS.
#
#   bench/win32_extract.sh [WORK_DIR]
#
# Uses build/native and build/win32 (scripts/build.sh native and win32), building the two
# drivers. WIN32_BENCH_SIZE_MB (default 100) of text-like data go into the ZIP and the tar.gz;
# WIN32_BENCH_RUNS (default 3). A wineserver is kept running, so that Wine's own start is
# paid once, as on a Windows machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(realpath -m "${1:-$root/build/win32-bench}")
size_mb=${WIN32_BENCH_SIZE_MB:-100}
runs=${WIN32_BENCH_RUNS:-3}
native=$root/build/native
win32=$root/build/win32
export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$win32/wineprefix} WINEDLLOVERRIDES="mscoree,mshtml="

cmake --build "$native" --target archiver_bench_driver all >/dev/null
cmake --build "$win32" --target archiver_dll_driver all >/dev/null
wineserver -p >/dev/null 2>&1 </dev/null &
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wine "$win32/tests/archiver_dll_driver.exe" >/dev/null 2>&1 </dev/null || true

mkdir -p "$work"
if [ ! -f "$work/.data-$size_mb" ]; then
  rm -rf "$work/data" "$work/big.zip" "$work/big.tar.gz" && mkdir -p "$work/data"
  python3 "$root/archivers/bench/text_tree.py" "$work/data" "$size_mb"
  (cd "$work/data" && zip -qr "$work/big.zip" .)
  (cd "$work/data" && tar -czf "$work/big.tar.gz" .)
  touch "$work/.data-$size_mb"
fi

winpath() { echo "Z:${1//\//\\}"; }

best_of() {  # command...; the best wall seconds of $runs runs, output folder $out emptied first
  local best="" s
  for ((i = 0; i < runs; i++)); do
    rm -rf "$out"
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 </dev/null || true
    end=$(date +%s%N)
    s=$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f", (b - a) / 1e9}')
    if [ -z "$best" ] || awk "BEGIN{exit !($s < $best)}"; then best=$s; fi
  done
  echo "$best"
}

printf "%-28s %10s %10s %7s\n" case linux_s wine_s ratio
row() { awk -v l="$1" -v a="$2" -v b="$3" \
  'BEGIN {printf "%-28s %10.3f %10.3f %7.2f\n", l, a, b, (a > 0 ? b / a : 0)}'; }

out=$work/out
fixtures=$(cd "$root/.." && pwd)/shared/fixtures/archives
for case in "zip $work/big.zip unzip32.dll UnZip" "tar.gz $work/big.tar.gz tar32.dll Tar" \
  "small zip $root/samples/hello.zip unzip32.dll UnZip" \
  "small lzh $root/samples/hello.lzh unlha32.dll Unlha" \
  "rar4 set $fixtures/rar4_multivol.part1.rar Unrar32.dll Unrar"; do
  read -r -a f <<<"$case"
  label="${f[*]:0:${#f[@]}-3}"
  archive=${f[-3]} library=${f[-2]} entry=${f[-1]}
  case $entry in
    UnZip) shape='-x  "%s" "%s"' ;;
    Tar) shape='x "%s" "%s"' ;;
    Unlha) shape='e "%s" -x1m1 "%s"' ;;
    Unrar) shape='-x "%s" "%s"' ;;
  esac
  # shellcheck disable=SC2059
  linux_line=$(printf -- "$shape" "$archive" "$out")
  # shellcheck disable=SC2059
  wine_line=$(printf -- "$shape" "$(winpath "$archive")" "$(winpath "$out")")
  a=$(best_of "$native/bin/archiver_bench_driver" "$native/bin/$library" "$entry" "$linux_line")
  b=$(best_of wine "$win32/tests/archiver_dll_driver.exe" "$(winpath "$win32/bin/$library")" \
    "$entry" "$wine_line")
  row "$label ($(awk -v b="$(stat -c %s "$archive")" "BEGIN {printf \"%.3g\", b / 1048576}") MB)" "$a" "$b"
done
a=$(best_of "$native/bin/Zelvorn" "$work/big.zip \"$out\"")
b=$(best_of wine "$win32/bin/Zelvorn.exe" "$(winpath "$work/big.zip") \"$(winpath "$out")\"")
row "Zelvorn, zip" "$a" "$b"
rm -rf "$out"
echo "(ratio = wine / linux; best of $runs runs; $(nproc) CPUs; $(wine --version))"
