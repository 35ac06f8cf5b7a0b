#!/usr/bin/env bash
# Installs the Debian packages a job needs, when any is missing: `demo` only what the
# native programs and their archiver libraries are built from, anything else (the
# default) everything the whole test suite needs as well. ARCLIB_BENCH_SETUP=1 adds the
# tools the benchmarks of bench/ (run by hand) compare with.
set -euo pipefail

packages=(cmake ninja-build g++ make pkg-config patch zlib1g-dev libbz2-dev liblzma-dev libzstd-dev libdeflate-dev nettle-dev)
if [ "${1:-all}" != demo ]; then
  packages+=(googletest libgtest-dev libz-mingw-w64-dev
    libarchive-tools cabextract clang-format g++-mingw-w64-i686 wine wine32:i386 python3 zip
    unzip 7zip
    clang libclang-rt-14-dev valgrind lintian dpkg-dev file locales)
fi
if [ "${ARCLIB_BENCH_SETUP:-0}" = 1 ]; then
  packages+=(libbenchmark-dev hyperfine p7zip-full unar unzip gcab strace file lhasa)
fi

missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# The programs' Japanese texts are tested under this locale.
ensure_japanese_locale() {
  locale -a 2>/dev/null | grep -qix 'ja_JP.utf8' && return 0
  echo "Generating the locale ja_JP.UTF-8"
  $sudo sed -i 's/^# *\(ja_JP.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -qx 'ja_JP.UTF-8 UTF-8' /etc/locale.gen || echo 'ja_JP.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
  $sudo locale-gen >/dev/null
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  # Wine's 32-bit half needs the i386 architecture.
  if [[ " ${missing[*]} " == *" wine32:i386 "* ]] &&
    ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi
[ "${1:-all}" = demo ] || ensure_japanese_locale
