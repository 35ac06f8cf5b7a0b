#!/usr/bin/env bash
# lzh_bench.sh - one large LZH archive: Zelvorn (unlha32.dll, lhasa in the decoder process)
# against lhasa's own `lha x`, bsdtar and 7zz, and the core in one process with lhasa and with
# libarchive's reader, in interleaved rounds (bench/interleave.py), with each tool's peak
# memory; every tool's tree is checked equal to Zelvorn's first. ARCLIB_BENCH_CPUS pins them
# (bench/common.sh).
# The archive holds LZH_SIZE_MB (default 200) of -lh5-, -lh6- and -lh7- data written by real
# writers (bench/gen_lzh.py: no LZH writer is packaged for Debian).
#   LZH_ROUNDS (default 5). Results: $RESULTS/lzh.txt, lzh.json.
set -euo pipefail
. "$(dirname "$0")/common.sh"
need lha bsdtar 7zz diff taskset /usr/bin/time
build_bench

size=${LZH_SIZE_MB:-200}
rounds=${LZH_ROUNDS:-5}
dir=$WORK/lzh
mkdir -p "$dir" && cd "$dir"
if [ ! -f ".input-$size" ]; then
  rm -f big.lzh
  python3 "$ROOT/bench/gen_lzh.py" "$ROOT/third_party/lhasa/lhasa_0.4.0.orig.tar.xz" big.lzh "$size"
  touch ".input-$size"
fi

# The core in one process (bench/core_loop) with lhasa, as unlha32 reads, and with
# libarchive's LZH reader: the two readers through the same writer.
echo "$dir/big.lzh $dir/out" >core.requests
declare -A commands=(
  [Zelvorn]="$BUILD/bin/Zelvorn \"$dir/big.lzh \\\"out/\\\"\" </dev/null >/dev/null"
  [core-lhasa]="$BUILD/bench/core_loop core.requests"
  [core-libarchive]="$BUILD/bench/core_loop --libarchive core.requests"
  [lha]="lha xq2w=out big.lzh"
  [bsdtar]="bsdtar -xf big.lzh -C out"
  [7zz]="7zz x -y -bso0 -bsp0 big.lzh -oout"
)
order=(Zelvorn core-lhasa core-libarchive lha bsdtar 7zz)

{
  machine
  echo "## big.lzh: $(du -m big.lzh | cut -f1) MB, $(grep -c '' <(bsdtar -tf big.lzh)) members"
  side_by_side lzh
} | tee "$RESULTS/lzh.txt"
