#!/usr/bin/env bash
# speed_bench.sh - ZIP against the tools a user would pick instead, in interleaved rounds
# (bench/interleave.py), every tool's tree checked equal to Zelvorn's first:
#   onecore: SPEED_TEXT_MB (default 100) of text-like files and SPEED_MIXED_MB (default 200)
#            of mixed members (gen_large.py), packed with zip, all held to one processor
#            (taskset -c SPEED_CPU, default 2); Zelvorn on one thread, and the core alone in one
#            process (core_loop) as the floor; the mixed set also on all processors;
#   tiny:    SPEED_TINY (default 100000) members of about 12 bytes in 100 folders, on all
#            processors: Zelvorn by default and on one thread (ARCLIB_THREADS=1);
#   one:     one 1 KB ZIP of three files, Zelvorn with and without the service, and /bin/true
#            as the floor of starting a process; with a shell started for each command, as the
#            other sets, and again without (interleave.py --no-shell);
#   requests: SPEED_REQUESTS (default 1000) copies of that ZIP in one Zelvorn run, against the
#            core in one process and in a process forked per archive (core_loop, core_loop
#            --fork): what a request costs above them.
# Then each tool's peak resident memory (/usr/bin/time): Zelvorn with ARCLIB_DECODER_SERVICE=0,
# so that its decoder, a child, is counted with it (a worker of the service is the same
# process, forked).
#   SPEED_SETS picks some of "onecore tiny one requests memory" (default: all).
#   SPEED_ROUNDS (default 5; 21 for the one ZIP). Results: $RESULTS/speed.txt, speed_*.json.
set -euo pipefail
. "$(dirname "$0")/common.sh"
need bsdtar unzip 7zz zip taskset diff python3 /usr/bin/time
build_bench

cpu=${SPEED_CPU:-2}
rounds=${SPEED_ROUNDS:-5}
text_mb=${SPEED_TEXT_MB:-100}
mixed_mb=${SPEED_MIXED_MB:-200}
tiny=${SPEED_TINY:-100000}
requests=${SPEED_REQUESTS:-1000}
dir=$WORK/speed
mkdir -p "$dir" && cd "$dir"
if [ ! -f ".inputs-$text_mb-$mixed_mb-$tiny-$requests" ]; then
  rm -rf text mixed one many ./*.zip
  python3 "$ROOT/bench/gen_large.py" text text "$text_mb"
  python3 "$ROOT/bench/gen_large.py" mixed mixed "$mixed_mb"
  (cd text && zip -qr ../text.zip .)
  (cd mixed && zip -qr ../mixed.zip .)
  python3 - "$tiny" <<'EOF'
import sys, zipfile
with zipfile.ZipFile("tiny.zip", "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(int(sys.argv[1])):
        z.writestr("d%d/f%d.txt" % (i % 100, i), "member %d\n" % i)
EOF
  mkdir one many && printf 'hello\n' >one/a.txt && printf 'second\n' >one/b.txt &&
    seq 1 200 >one/c.txt && (cd one && zip -q ../one.zip a.txt b.txt c.txt)
  for ((i = 0; i < requests; i++)); do cp one.zip "many/z$i.zip"; done
  touch ".inputs-$text_mb-$mixed_mb-$tiny-$requests"
fi
for archive in text.zip mixed.zip tiny.zip one.zip; do echo "$dir/$archive out" >"$archive.core"; done

zelvorn="$BUILD/bin/Zelvorn"
core_loop="$BUILD/bench/core_loop"
tool() {  # tool-name archive: the command that unpacks the archive into out/
  case $1 in
    Zelvorn) echo "$zelvorn \"$dir/$2 \\\"out/\\\"\"" ;;
    Zelvorn-t1) echo "env ARCLIB_THREADS=1 ARCLIB_DECODER_SERVICE=0 $(tool Zelvorn "$2")" ;;
    Zelvorn-direct) echo "env ARCLIB_DECODER_SERVICE=0 $(tool Zelvorn "$2")" ;;
    core) echo "env ARCLIB_THREADS=1 $core_loop $dir/$2.core" ;;
    bsdtar) echo "bsdtar -xf $2 -C out" ;;
    unzip) echo "unzip -qo $2 -d out" ;;
    7zz) echo "7zz x -y -bso0 -bsp0 $2 -oout" ;;
    true) echo "/bin/true" ;;
    *@1) echo "taskset -c $cpu $(tool "${1%@1}" "$2")" ;;
  esac
}
prepare='rm -rf out && mkdir out'

# label archive rounds tool...: checks every tool's tree against Zelvorn's, then times them all.
# SPEED_NO_SHELL=1: the commands run without a shell each (interleave.py --no-shell).
compare() {
  local label=$1 archive=$2 count=$3 name args=() quiet=" </dev/null >/dev/null" shell=()
  shift 3
  [ "${SPEED_NO_SHELL:-0}" = 1 ] && quiet="" shell=(--no-shell)
  bash -c "$prepare" && bash -c "$(tool Zelvorn "$archive") </dev/null >/dev/null"
  rm -rf out.zelvorn && mv out out.zelvorn
  for name in "$@"; do
    args+=("$name=$(tool "$name" "$archive")$quiet")
    [ "${name%@1}" = true ] && continue
    bash -c "$prepare" && bash -c "$(tool "$name" "$archive") </dev/null >/dev/null"
    diff -r --no-dereference out.zelvorn out >/dev/null ||
      { echo "$label: $name unpacked differently" >&2; exit 1; }
  done
  rm -rf out.zelvorn
  echo "## $label: $archive, $(du -k "$archive" | cut -f1) KB"
  python3 "$ROOT/bench/interleave.py" "${shell[@]}" --rounds "$count" --prepare "$prepare" \
    --json "$RESULTS/speed_$label.json" "${args[@]}"
}

# label archive tool...: each tool's peak resident memory in one run.
memory() {
  local label=$1 archive=$2 name peak
  shift 2
  echo "## peak memory, $label"
  for name in "$@"; do
    bash -c "$prepare"
    peak=$(/usr/bin/time -f %M bash -c "exec $(tool "$name" "$archive") </dev/null" 2>&1 >/dev/null |
      tail -1)
    printf '%-16s %8s KiB\n' "$name" "$peak"
  done
}

# The requests of one Zelvorn run, and the same list for core_loop.
many_requests=() && : >many.list
for ((i = 0; i < requests; i++)); do
  many_requests+=("\"$dir/many/z$i.zip \\\"out/\\\" -c\"")
  echo "$dir/many/z$i.zip out/z$i" >>many.list
done

sets=" ${SPEED_SETS:-onecore tiny one requests memory} "
{
  machine
  if [[ $sets == *" onecore "* ]]; then
    compare text-onecore text.zip "$rounds" Zelvorn-t1@1 core@1 bsdtar@1 unzip@1 7zz@1
    compare mixed-onecore mixed.zip "$rounds" Zelvorn-t1@1 core@1 bsdtar@1 unzip@1 7zz@1
    compare mixed-allcores mixed.zip "$rounds" Zelvorn bsdtar 7zz
  fi
  [[ $sets == *" tiny "* ]] && compare tiny tiny.zip "$rounds" Zelvorn Zelvorn-t1 core bsdtar unzip 7zz
  if [[ $sets == *" one "* ]]; then
    compare one one.zip 21 Zelvorn Zelvorn-direct unzip bsdtar 7zz true
    # A few milliseconds each: the same without the shell started for each command.
    SPEED_NO_SHELL=1 compare one-no-shell one.zip 41 Zelvorn Zelvorn-direct unzip bsdtar 7zz true
  fi
  if [[ $sets == *" requests "* ]]; then
    echo "## requests: $requests copies of one.zip"
    python3 "$ROOT/bench/interleave.py" --rounds "$rounds" \
      --prepare "$prepare && (cd out && seq -f z%g 0 $((requests - 1)) | xargs mkdir)" \
      --json "$RESULTS/speed_requests.json" \
      "Zelvorn=$zelvorn ${many_requests[*]} </dev/null >/dev/null" \
      "Zelvorn-direct=ARCLIB_DECODER_SERVICE=0 $zelvorn ${many_requests[*]} </dev/null >/dev/null" \
      "core=$core_loop many.list" "core-fork=$core_loop --fork many.list"
  fi
  if [[ $sets == *" memory "* ]]; then
    memory "mixed, one thread" mixed.zip Zelvorn-t1 core bsdtar unzip 7zz
    memory "tiny" tiny.zip Zelvorn-direct bsdtar unzip 7zz
    memory "one" one.zip Zelvorn-direct unzip bsdtar 7zz
  fi
} | tee "$RESULTS/speed.txt"
rm -rf out
