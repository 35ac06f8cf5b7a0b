#!/usr/bin/env bash
# Builds the libFuzzer targets in build/fuzz (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for the given seconds (default 20) over its
# corpus: the seeds and regression cases of fuzz/corpus/<target>/, the fixture archives,
# and what earlier runs found (build/fuzz/corpus/<target>/). Exits non-zero when a target
# finds a fault; its input is then in build/fuzz/artifacts/.
#
#   scripts/fuzz.sh [seconds] [target...]     targets: path cmdline detect request archiver
#   FUZZ_JOBS=3 scripts/fuzz.sh 1200 archiver  three processes of one target at once
#   FUZZ_RUNS=10000000 scripts/fuzz.sh 1200     stop a target after this many executions
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(path cmdline detect request archiver)
build=${FUZZ_BUILD:-build/fuzz}
jobs=${FUZZ_JOBS:-1}
runs=${FUZZ_RUNS:--1}
fixtures=$(cd .. && pwd)/shared/fixtures/archives

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DARCLIB_FUZZ=ON -DARCLIB_ARCHIVERS=OFF -DBUILD_TESTING=OFF \
  >/dev/null
cmake --build "$build"

# Seeds from the fixtures: whole archives for detection, and for the archiver libraries
# each archive behind the byte that picks the library (see fuzz/archiver_fuzz.cpp).
seed_fixtures() {
  local target=$1 seeds=$build/seeds/$1 file name picks pick
  rm -rf "$seeds" && mkdir -p "$seeds"
  # cab32.dll also gets libmspack's own test cabinets (unpacked by cmake/libmspack.cmake).
  if [ "$target" = archiver ]; then
    for file in build/third_party/libmspack-*-src/*/test/test_files/cabd/*.cab; do
      [ -f "$file" ] && { printf '\x02'; cat "$file"; } >"$seeds/02-mspack-$(basename "$file")"
    done
  fi
  [ -d "$fixtures" ] || return 0
  for file in "$fixtures"/*; do
    name=$(basename "$file")
    [ "$(stat -c %s "$file")" -le 32768 ] || continue
    if [ "$target" = detect ]; then
      cp "$file" "$seeds/$name"
      continue
    fi
    case "$name" in
      *.lzh) picks="00" ;;
      *.zip) picks="01" ;;
      *.cab) picks="02" ;;
      *.rar) picks="03 04" ;;
      *.tar | *.tgz | *.gz | *.tbz | *.7z) picks="05" ;;
      *) continue ;;
    esac
    for pick in $picks; do
      { printf "\\x$pick"; cat "$file"; } >"$seeds/$pick-$name"
    done
  done
}

options_of() {
  case "$1" in
    path) echo "-max_len=300" ;;
    cmdline) echo "-max_len=1024" ;;
    detect) echo "-max_len=4096" ;;
    request) echo "-max_len=300" ;;
    # libarchive reserves what a header declares, gigabytes for a few bytes; such a
    # reservation is not used, so only the memory really used is limited.
    archiver) echo "-max_len=32768 -malloc_limit_mb=1048576" ;;
    *) echo "unknown target $1" >&2; exit 2 ;;
  esac
}

failed=()
for target in "${targets[@]}"; do
  work=$build/corpus/$target
  artifacts=$build/artifacts
  logs=$build/logs
  mkdir -p "$work" "$artifacts" "$logs"
  rm -f "$logs/$target".*.log
  case "$target" in detect | archiver) seed_fixtures "$target" ;; esac
  corpora=("$work")
  for seeds in "fuzz/corpus/$target" "$build/seeds/$target"; do
    [ -d "$seeds" ] && corpora+=("$seeds")
  done
  echo "== fuzz $target: ${seconds}s x $jobs"
  per_process=$runs
  [ "$runs" -lt 0 ] || per_process=$(((runs + jobs - 1) / jobs))
  # Processes of one target share the corpus in $work and pick up what the others add.
  pids=()
  for ((job = 1; job <= jobs; job++)); do
    # shellcheck disable=SC2046
    ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=1} \
      UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
      "$build/fuzz/$target/${target}_fuzz" $(options_of "$target") -max_total_time="$seconds" \
      -runs="$per_process" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$artifacts/$target-" "${corpora[@]}" >"$logs/$target.$job.log" 2>&1 \
      </dev/null &
    pids+=($!)
  done
  rc=0
  for pid in "${pids[@]}"; do wait "$pid" || rc=$?; done
  executions=$(cat "$logs/$target".*.log | awk '/^stat::number_of_executed_units/ {s += $2}
    END {print s + 0}')
  echo "   executions: $executions"
  if [ "$rc" -ne 0 ]; then
    echo "   FAILED (exit $rc); the end of each log:"
    for ((job = 1; job <= jobs; job++)); do
      grep -v '^#' "$logs/$target.$job.log" | tail -30 | sed "s/^/   $job| /"
    done
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: faults found by ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: no fault found"
