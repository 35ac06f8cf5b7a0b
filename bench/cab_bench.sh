#!/usr/bin/env bash
# cab_bench.sh - one large CAB, Zelvorn (with cab32.dll, which reads CAB with libmspack)
# against cabextract, the dedicated tool, bsdtar and 7zz, and the core in one process with
# libmspack and with libarchive's reader, in interleaved rounds (bench/interleave.py), with
# each one's peak memory; each tool's tree is checked equal to Zelvorn's first.
# ARCLIB_BENCH_CPUS pins them (bench/common.sh).
#   CAB_TEXT_MB (default 400) of text-like files (gen_large.py) packed by gcab -c -z
#   (MSZIP) into a cabinet of about 200 MB. CAB_ROUNDS (default 5).
# Results: $RESULTS/cab.txt, cab.json.
set -euo pipefail
. "$(dirname "$0")/common.sh"
need cabextract bsdtar 7zz gcab diff taskset /usr/bin/time
build_bench

size=${CAB_TEXT_MB:-400}
rounds=${CAB_ROUNDS:-5}
dir=$WORK/cab
mkdir -p "$dir" && cd "$dir"
if [ ! -f ".inputs-$size" ]; then
  rm -rf text big.cab
  python3 "$ROOT/bench/gen_large.py" text text "$size"
  (cd text && find . -type f | sed 's|^\./||' | sort | xargs gcab -c -z ../big.cab)
  touch ".inputs-$size"
fi

# The core in one process (bench/core_loop) with libmspack, as cab32 reads, and with
# libarchive's CAB reader: the two readers through the same writer.
echo "$dir/big.cab $dir/out" >core.requests
declare -A commands=(
  [Zelvorn]="$BUILD/bin/Zelvorn \"$dir/big.cab \\\"out/\\\"\" </dev/null >/dev/null"
  [core-libmspack]="$BUILD/bench/core_loop core.requests"
  [core-libarchive]="$BUILD/bench/core_loop --libarchive core.requests"
  [cabextract]="cabextract -q -d out big.cab"
  [bsdtar]="bsdtar -xf big.cab -C out"
  [7zz]="7zz x -y -bso0 -bsp0 big.cab -oout"
)
order=(Zelvorn core-libmspack core-libarchive cabextract bsdtar 7zz)

{
  machine
  echo "## big.cab: $(du -m big.cab | cut -f1) MB, $(find text -type f | wc -l) files"
  side_by_side cab
} | tee "$RESULTS/cab.txt"
