#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing
# (ARCLIB_BENCH_SETUP=1: the benchmarks' too).
set -euo pipefail

packages=(cmake ninja-build g++ make pkg-config googletest libgtest-dev patch zlib1g-dev
  libbz2-dev liblzma-dev libz-mingw-w64-dev
  libarchive-tools clang-format g++-mingw-w64-i686 wine wine32:i386 python3 zip
  clang libclang-rt-14-dev valgrind)
# The benchmarks of bench/ (run by hand) also need the tools they compare with:
# ARCLIB_BENCH_SETUP=1 scripts/setup.sh
if [ "${ARCLIB_BENCH_SETUP:-0}" = 1 ]; then
  packages+=(libbenchmark-dev hyperfine p7zip-full unar unzip gcab strace file)
fi

missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# Wine's 32-bit half needs the i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
