#!/usr/bin/env bash
# cab_bench.sh - one large CAB, Zelvorn (with cab32.dll, which reads CAB with libmspack)
# against cabextract, the dedicated tool, and bsdtar, in interleaved rounds
# (bench/interleave.py), with each one's peak memory; each tool's tree is checked equal to
# Zelvorn's first.
#   CAB_TEXT_MB (default 400) of text-like files (gen_large.py) packed by gcab -c -z
#   (MSZIP) into a cabinet of about 200 MB. CAB_ROUNDS (default 5).
# Results: $RESULTS/cab.txt, cab.json.
set -euo pipefail
. "$(dirname "$0")/common.sh"
need cabextract bsdtar gcab diff /usr/bin/time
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

declare -A commands=(
  [Zelvorn]="$BUILD/bin/Zelvorn \"$dir/big.cab \\\"out/\\\"\" </dev/null >/dev/null"
  [cabextract]="cabextract -q -d out big.cab"
  [bsdtar]="bsdtar -xf big.cab -C out"
)
order=(Zelvorn cabextract bsdtar)

{
  machine
  echo "## big.cab: $(du -m big.cab | cut -f1) MB, $(find text -type f | wc -l) files"
  side_by_side cab
} | tee "$RESULTS/cab.txt"
