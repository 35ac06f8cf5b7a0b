#!/usr/bin/env bash
# large_bench.sh - one large archive at a time, Zelvorn (with the real archiver libraries)
# against bsdtar, unzip, 7z and unar where they do the same work, in interleaved rounds
# (bench/interleave.py); every tool's tree is checked equal to Zelvorn's first.
#   text: LARGE_SIZE_MB (default 100) of text-like files packed as ZIP (zip), tar.gz
#         (tar -cz) and CAB (gcab -c -z, MSZIP);
#   mixed: MIXED_SIZE_MB (default 700) of mixed members packed with zip, about 450 MB,
#         also with Zelvorn's ZIP decoding forced to each of LARGE_THREADS (default "1 2 4")
#         threads (ARCLIB_THREADS; a build without the parallel path ignores it), and
#         Zelvorn@4 and bsdtar@4: both held to 4 cores (taskset -c 0-3).
# 7z is left out on tar.gz (it unpacks the gzip layer only, a second run the tar) and unzip
# wherever the input is not a ZIP. No LZH writer exists on Debian, so there is no large LZH.
#   LARGE_ROUNDS (default 5). Results: $RESULTS/large.txt, large_*.json.
set -euo pipefail
. "$(dirname "$0")/common.sh"
need bsdtar unzip 7z unar zip gcab diff taskset
build_bench

size=${LARGE_SIZE_MB:-100}
mixed_size=${MIXED_SIZE_MB:-700}
rounds=${LARGE_ROUNDS:-5}
dir=$WORK/large
mkdir -p "$dir" && cd "$dir"
if [ ! -f ".inputs-$size-$mixed_size" ]; then
  rm -rf text mixed ./*.zip ./*.tar.gz ./*.cab
  python3 "$ROOT/bench/gen_large.py" text text "$size"
  python3 "$ROOT/bench/gen_large.py" mixed mixed "$mixed_size"
  (cd text && zip -qr ../big.zip .)
  (cd text && tar -czf ../big.tar.gz .)
  (cd text && find . -type f | sed 's|^\./||' | sort | xargs gcab -c -z ../big.cab)
  (cd mixed && zip -qr ../mixed.zip .)
  touch ".inputs-$size-$mixed_size"
fi

zelvorn="$BUILD/bin/Zelvorn"
tool() {  # tool-name archive: the command that unpacks the archive into out/
  case $1 in
    Zelvorn) echo "$zelvorn \"$dir/$2 \\\"out/\\\"\" </dev/null >/dev/null" ;;
    Zelvorn-t*) echo "ARCLIB_THREADS=${1#Zelvorn-t} $zelvorn \"$dir/$2 \\\"out/\\\"\" </dev/null >/dev/null" ;;
    *@4) echo "taskset -c 0-3 $(tool "${1%@4}" "$2")" ;;
    bsdtar) echo "bsdtar -xf $2 -C out" ;;
    unzip) echo "unzip -qo $2 -d out" ;;
    7z) echo "7z x -y -bso0 -bsp0 $2 -oout" ;;
    unar) echo "unar -q -D -f -o out $2 >/dev/null" ;;
  esac
}
prepare='rm -rf out && mkdir out'

# label archive tool...: checks every tool's tree against Zelvorn's, then times them all.
compare() {
  local label=$1 archive=$2 name args=()
  shift 2
  bash -c "$prepare" && bash -c "$(tool Zelvorn "$archive")"
  rm -rf out.zelvorn && mv out out.zelvorn
  for name in "$@"; do
    bash -c "$prepare" && bash -c "$(tool "$name" "$archive")"
    diff -r --no-dereference out.zelvorn out >/dev/null ||
      { echo "$label: $name unpacked differently" >&2; exit 1; }
    args+=("$name=$(tool "$name" "$archive")")
  done
  rm -rf out.zelvorn
  echo "## $label: $archive, $(du -m "$archive" | cut -f1) MB"
  python3 "$ROOT/bench/interleave.py" --rounds "$rounds" --prepare "$prepare" \
    --json "$RESULTS/large_$label.json" "Zelvorn=$(tool Zelvorn "$archive")" "${args[@]}"
}

threads=()
for n in ${LARGE_THREADS:-1 2 4}; do threads+=("Zelvorn-t$n"); done
{
  machine
  compare zip big.zip bsdtar unzip 7z unar
  compare tar.gz big.tar.gz bsdtar unar
  compare cab big.cab bsdtar 7z unar
  compare mixed-zip mixed.zip "${threads[@]}" bsdtar unzip 7z unar Zelvorn@4 bsdtar@4
} | tee "$RESULTS/large.txt"
rm -rf out
