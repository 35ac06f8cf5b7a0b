#!/usr/bin/env bash
# Runs ctest for a Win32 build folder under Wine. Wine's service processes would
# inherit ctest's output pipes and keep it waiting, so a wineserver is started first,
# outside ctest, and warmed up with one program.
set -euo pipefail
build=$1
shift
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$(cd "$build" && pwd)/wineprefix}
export WINEDLLOVERRIDES="mscoree,mshtml="
wineserver -p >/dev/null 2>&1 </dev/null &
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wine "$build/bin/TypeCheck.exe" </dev/null >/dev/null 2>&1 || true
ctest --test-dir "$build" "$@"
