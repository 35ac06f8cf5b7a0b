#!/usr/bin/env bash
# Builds one target: native (default), win32, or asan (native with sanitizers).
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:-native}
case "$target" in
  native) options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan) options=(-DCMAKE_BUILD_TYPE=Debug -DARCLIB_SANITIZE=ON) ;;
  win32) options=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake) ;;
  *) echo "usage: $0 [native|win32|asan]" >&2; exit 2 ;;
esac
cmake -S . -B "build/$target" -G Ninja "${options[@]}" >/dev/null
cmake --build "build/$target"
