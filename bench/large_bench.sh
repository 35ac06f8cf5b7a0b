#!/usr/bin/env bash
# large_bench.sh - one large archive: the archiver libraries, called as arclib calls them,
# against bsdtar -xf. ZIP, tar.gz and LZH are archivers/bench/extract_bench.sh, run as it
# is; CAB is packed here from the same inputs with gcab -c -z and timed the same way (best
# wall time and largest peak memory of LARGE_RUNS runs), and so is Zelvorn itself on the
# ZIP and the CAB. No RAR writer exists here, so RAR is the largest RAR fixture, timed
# with hyperfine: at 15 kB that is start-up more than throughput.
#   LARGE_SIZE_MB (default 100) of input data, LARGE_RUNS (default 3). Results:
#   $RESULTS/large.txt, $RESULTS/large_rar.{json,md}.
set -euo pipefail
. "$(dirname "$0")/common.sh"
need gcab bsdtar hyperfine /usr/bin/time diff
build_bench

size=${LARGE_SIZE_MB:-100}
runs=${LARGE_RUNS:-3}
abuild=$BUILD/archivers-bench  # extract_bench.sh configures archivers/ on its own there
awork=$WORK/large
driver=$abuild/archiver_bench_driver
libs=$abuild/bin

{
  machine
  BENCH_SIZE_MB=$size BENCH_RUNS=$runs "$ROOT/archivers/bench/extract_bench.sh" "$abuild" "$awork"
} | tee "$RESULTS/large.txt"

if [ ! -f "$awork/big.cab" ] || [ "$awork/big.cab" -ot "$awork/.data-$size" ]; then
  (cd "$awork/data" && find . -type f | sed 's|^\./||' | sort | xargs gcab -c -z "$awork/big.cab")
fi

# "seconds peak_kib" of the best of $runs runs of a command that unpacks into $out.
measure() {
  local best="" peak=0 line s k
  for ((i = 0; i < runs; i++)); do
    rm -rf "$out" && mkdir -p "$out"
    line=$(/usr/bin/time -f "%e %M" "$@" 2>&1 >/dev/null </dev/null | tail -1)
    s=${line% *} k=${line#* }
    if [ -z "$best" ] || awk "BEGIN{exit !($s < $best)}"; then best=$s; fi
    ((k > peak)) && peak=$k
  done
  echo "$best $peak"
}

# label archive first-command... -- second-command...: the first against bsdtar.
row() {
  local label=$1 archive=$2
  shift 2
  out=$awork/out-ours
  read -r ours_s ours_k < <(measure "$@")
  out=$awork/out-bsdtar
  read -r ref_s ref_k < <(measure bsdtar -xf "$archive" -C "$out")
  local same=same
  diff -r --no-dereference "$awork/out-ours" "$awork/out-bsdtar" >/dev/null || same=DIFFERENT
  awk -v l="$label" -v mb="$(du -m "$archive" | cut -f1)" -v os="$ours_s" -v bs="$ref_s" \
    -v ok="$ours_k" -v bk="$ref_k" -v t="$same" 'BEGIN {
      printf "%-12s %8d | %9.2f %9.2f %6.2f | %9.1f %9.1f %6.2f | %s\n",
        l, mb, os, bs, (bs > 0 ? os / bs : 0), ok / 1024, bk / 1024, (bk > 0 ? ok / bk : 0), t }'
}

zelvorn=$BUILD/bin/Zelvorn
{
  echo
  echo "# the same way, from bench/large_bench.sh (ours = driver, or Zelvorn with the real libraries)"
  printf "%-12s %8s | %9s %9s %6s | %9s %9s %6s | %s\n" input MB ours_s bsdtar_s ratio \
    ours_MiB bsdtar_MiB ratio tree
  row cab "$awork/big.cab" "$driver" "$libs/cab32.dll" Cab "-x \"$awork/big.cab\" \"$awork/out-ours/\""
  row "Zelvorn zip" "$awork/big.zip" "$zelvorn" "$awork/big.zip \"$awork/out-ours/\""
  row "Zelvorn cab" "$awork/big.cab" "$zelvorn" "$awork/big.cab \"$awork/out-ours/\""
  echo "(ratio = ours / bsdtar; best of $runs runs)"
} | tee -a "$RESULTS/large.txt"
rm -rf "$awork/out-ours" "$awork/out-bsdtar"

# RAR: the largest fixture that unpacks.
rar=$(realpath -m "$ROOT/../shared/fixtures/archives/rar4_folders.rar")
if [ -f "$rar" ]; then
  cd "$awork"
  rm -rf out && mkdir out && "$driver" "$libs/Unrar32.dll" Unrar "-x \"$rar\" \"$awork/out/\""
  mv out out.ours && mkdir out && bsdtar -xf "$rar" -C out
  diff -r --no-dereference out.ours out >/dev/null || { echo "RAR: trees differ" >&2; exit 1; }
  rm -rf out out.ours
  hyperfine --warmup 5 --min-runs 100 --prepare 'rm -rf out && mkdir out' \
    --export-json "$RESULTS/large_rar.json" --export-markdown "$RESULTS/large_rar.md" \
    -n "Unrar32.dll (driver) $(basename "$rar")" \
    "$driver $libs/Unrar32.dll Unrar '-x \"$rar\" \"$awork/out/\"'" \
    -n "bsdtar -xf $(basename "$rar")" "bsdtar -xf $rar -C out" | tee -a "$RESULTS/large.txt"
  rm -rf out
else
  echo "RAR: no fixture at $rar" | tee -a "$RESULTS/large.txt"
fi
