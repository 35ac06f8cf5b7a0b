#!/usr/bin/env bash
# memory_bench.sh - peak resident memory (/usr/bin/time -v) of one Zelvorn run with 10 and
# with MEMORY_COUNT (default 10000) requests on tiny archives (ZIP and LZH in turn), with
# the real archiver libraries and with stand-ins that do nothing; and, as a control, as
# many requests naming a missing archive, which cost their argument text and nothing else.
# Each Zelvorn is a copy beside its libraries and unpacks into its own folder (-c). While
# Zelvorn waits for its closing key, its /proc status gives the anonymous and file-backed
# parts of what is resident then. Results: $RESULTS/memory.txt.
set -euo pipefail
. "$(dirname "$0")/common.sh"
need zip lha python3 /usr/bin/time iconv
build_bench

count=${MEMORY_COUNT:-10000}
dir=$WORK/memory-$count
rm -rf "$dir" && mkdir -p "$dir/src" "$dir/real" "$dir/stand-in"
cd "$dir"
echo "tiny" >src/t.txt
(cd src && zip -q ../one.zip t.txt && lha aq ../one.lzh t.txt)
python3 - "$count" <<'EOF'
import os, shutil, sys
os.makedirs("a")
for i in range(int(sys.argv[1])):
    ext = "zip" if i % 2 == 0 else "lzh"
    shutil.copyfile("one." + ext, "a/%05d.%s" % (i, ext))
EOF
cp "$BUILD/bin/Zelvorn" "$BUILD"/bin/*.dll real/
cp "$BUILD/bin/Zelvorn" "$BUILD"/fakes/all/* stand-in/

# One run of folder/Zelvorn with the first n requests "<prefix>/<number>.<ext> -c"; prints
# "peak_kib anon_kib file_kib": the peak from /usr/bin/time -v, the rest from /proc while
# Zelvorn waits for its key.
run() {
  local folder=$1 n=$2 prefix=$3 requests=() i request extensions=(zip lzh)
  for ((i = 0; i < n; i++)); do
    printf -v request "%s/%05d.%s -c" "$prefix" "$i" "${extensions[i % 2]}"
    requests+=("$request")
  done
  find "$folder" -mindepth 1 -type d -exec rm -rf {} +
  rm -f key && mkfifo key
  /usr/bin/time -v "$folder/Zelvorn" "${requests[@]}" <key 2>time.out >zelvorn.out &
  local timer=$! pid="" nr fd rest waited
  exec 7>key
  for ((waited = 0; waited < 6000; waited++)); do
    [ -z "$pid" ] && pid=$(pgrep -P "$timer" -x Zelvorn || true)
    if [ -n "$pid" ] && read -r nr fd rest <"/proc/$pid/syscall" 2>/dev/null &&
      [ "$nr" = 0 ] && [ "$fd" = 0x0 ]; then
      break  # reading its closing key
    fi
    sleep 0.05
  done
  local anon file
  anon=$(awk '/^RssAnon:/ {print $2}' "/proc/$pid/status")
  file=$(awk '/^RssFile:/ {print $2}' "/proc/$pid/status")
  exec 7>&-
  wait "$timer"
  local failed made
  failed=$(iconv -f CP932 -t UTF-8 zelvorn.out | grep -c '解凍できません' || true)
  made=$(find "$folder" -mindepth 1 -maxdepth 1 -type d | wc -l)
  if [ "$prefix" = a ] && { [ "$failed" != 0 ] || [ "$made" != "$n" ]; }; then
    echo "$folder/Zelvorn: $failed of $n requests failed, $made folders made" >&2
    exit 1
  fi
  echo "$(sed -n 's/^\tMaximum resident set size (kbytes): //p' time.out) $anon $file"
}

{
  machine
  echo "# KiB resident in Zelvorn: peak (/usr/bin/time -v), and anonymous + file-backed while"
  echo "# it waits for its key; requests like \"a/00000.zip -c\"; cwd $dir"
  printf "%-34s | %6s %6s %6s | %6s %6s %6s | %6s %6s %6s\n" "" "peak" "" "" "anon" "" "" \
    "file" "" ""
  printf "%-34s | %6s %6s %6s | %6s %6s %6s | %6s %6s %6s\n" libraries 10 "$count" growth \
    10 "$count" growth 10 "$count" growth
  for row in "real:a:real libraries" "stand-in:a:stand-ins" "stand-in:x:missing archive (control)"; do
    IFS=: read -r folder prefix label <<<"$row"
    run "$folder" 10 "$prefix" >row.out
    read -r p1 a1 f1 <row.out
    run "$folder" "$count" "$prefix" >row.out
    read -r p2 a2 f2 <row.out
    printf "%-34s | %6d %6d %+6d | %6d %6d %+6d | %6d %6d %+6d\n" "$label" "$p1" "$p2" \
      $((p2 - p1)) "$a1" "$a2" $((a2 - a1)) "$f1" "$f2" $((f2 - f1))
  done
} | tee "$RESULTS/memory.txt"
rm -rf real/*/ stand-in/*/
