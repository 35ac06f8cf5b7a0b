# common.sh - sourced by the bench/*.sh scripts: folders, the Release build, result files.
#
#   ARCLIB_BENCH_BUILD    build folder (default build/bench-release), configured Release
#                         with -DARCLIB_BENCH=ON and built unless ARCLIB_BENCH_NO_BUILD=1
#   ARCLIB_BENCH_WORK     generated inputs and outputs (default <build>/bench-work)
#   ARCLIB_BENCH_RESULTS  result files (default <work>/results)
#   ARCLIB_BENCH_CPUS     side_by_side runs every command under `taskset -c` with this CPU
#                         list (for instance 3, one core), when set

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$(realpath -m "${ARCLIB_BENCH_BUILD:-$ROOT/build/bench-release}")
WORK=$(realpath -m "${ARCLIB_BENCH_WORK:-$BUILD/bench-work}")
RESULTS=$(realpath -m "${ARCLIB_BENCH_RESULTS:-$WORK/results}")
mkdir -p "$WORK" "$RESULTS"
# Stand-in libraries that log would time the log.
unset ARCLIB_FAKE_LOG ARCLIB_FAKE_RESULT

need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
  done
}

build_bench() {
  [ "${ARCLIB_BENCH_NO_BUILD:-0}" = 1 ] && return
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DARCLIB_BENCH=ON >/dev/null
  cmake --build "$BUILD" --target TypeCheck Zelvorn detect_floor request_bench \
    request_bench_fakes unzip32 unlha32 cab32 unrar32 unrar tar32 arclib_decoder core_loop >/dev/null
}

# The machine a figure was taken on, for the head of each result file.
machine() {
  echo "# $(date -u +%Y-%m-%dT%H:%MZ), $(nproc) CPUs ($(grep -m1 'model name' /proc/cpuinfo |
    cut -d: -f2- | sed 's/^ //')), Linux $(uname -r), load $(cut -d' ' -f1-3 /proc/loadavg)"
}

# side_by_side NAME: the commands of the associative array `commands` (each unpacks into
# out/), in the order of the array `order`, Zelvorn first. Every tool's tree is checked equal
# to Zelvorn's, then all are timed in $rounds interleaved rounds ($RESULTS/NAME.json), then
# each one's peak memory is taken (/usr/bin/time -f %M, its largest process; time runs inside
# the shell, so the shell's own memory does not count; the decoder service's workers are no
# children of Zelvorn, so it runs without the service, whose decoder then is one and counts).
side_by_side() {
  local result=$1 name args=() prepare='rm -rf out && mkdir out'
  if [ -n "${ARCLIB_BENCH_CPUS:-}" ]; then
    for name in "${order[@]}"; do
      commands[$name]="taskset -c $ARCLIB_BENCH_CPUS ${commands[$name]}"
    done
    echo "## every command under taskset -c $ARCLIB_BENCH_CPUS"
  fi
  bash -c "$prepare" && bash -c "${commands[Zelvorn]}"
  echo "unpacked: $(du -sm out | cut -f1) MB"
  rm -rf out.zelvorn && mv out out.zelvorn
  for name in "${order[@]}"; do
    if [ "$name" != Zelvorn ]; then
      bash -c "$prepare" && bash -c "${commands[$name]}"
      diff -r --no-dereference out.zelvorn out >/dev/null ||
        { echo "$name unpacked differently" >&2; exit 1; }
    fi
    args+=("$name=${commands[$name]}")
  done
  rm -rf out.zelvorn
  python3 "$ROOT/bench/interleave.py" --rounds "$rounds" --prepare "$prepare" \
    --json "$RESULTS/$result.json" "${args[@]}"
  echo "peak memory (/usr/bin/time -f %M, the largest process; Zelvorn without the decoder service):"
  for name in "${order[@]}"; do
    bash -c "$prepare"
    echo "  $name: $(ARCLIB_DECODER_SERVICE=0 bash -c "/usr/bin/time -f %M ${commands[$name]}" \
      2>&1 >/dev/null | tail -1) KiB"
  done
  rm -rf out
}
