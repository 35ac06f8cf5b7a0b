#!/usr/bin/env bash
# lzh_bench.sh - one large LZH archive: Zelvorn (unlha32.dll, lhasa in the decoder process)
# against lhasa's own `lha x`, bsdtar and 7zz, in interleaved rounds (bench/interleave.py),
# with each tool's peak memory; every tool's tree is checked equal to Zelvorn's first.
# The archive holds LZH_SIZE_MB (default 200) of -lh5-, -lh6- and -lh7- data written by real
# writers (bench/gen_lzh.py: no LZH writer is packaged for Debian).
#   LZH_ROUNDS (default 5). Results: $RESULTS/lzh.txt, lzh.json.
set -euo pipefail
. "$(dirname "$0")/common.sh"
need lha bsdtar 7zz diff /usr/bin/time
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

declare -A commands=(
  [Zelvorn]="$BUILD/bin/Zelvorn \"$dir/big.lzh \\\"out/\\\"\" </dev/null >/dev/null"
  [lha]="lha xq2w=out big.lzh"
  [bsdtar]="bsdtar -xf big.lzh -C out"
  [7zz]="7zz x -y -bso0 -bsp0 big.lzh -oout"
)
order=(Zelvorn lha bsdtar 7zz)

{
  machine
  echo "## big.lzh: $(du -m big.lzh | cut -f1) MB, $(grep -c '' <(bsdtar -tf big.lzh)) members"
  side_by_side lzh
} | tee "$RESULTS/lzh.txt"
