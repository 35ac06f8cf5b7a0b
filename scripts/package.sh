#!/usr/bin/env bash
# Builds the packages and checks them as a user would.
#   native: a Release build for prefix /usr; installs it with DESTDIR and into a scratch
#     prefix, builds the consumer programs against that prefix (pkg-config,
#     find_package, add_subdirectory) and runs them on a sample; makes the .deb files,
#     checks them with lintian, installs them into a throwaway root with dpkg and runs
#     the programs installed there.
#   win32: the zip of build/win32 (built before by scripts/build.sh win32).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
target=${1:-native}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "package: $*" >&2; exit 1; }

# Runs a consumer program on the sample zip and checks what it unpacked.
check_consumer() {
  local name=$1
  shift
  local out="$scratch/out-$name"
  mkdir -p "$out"
  "$@" "$top/samples/hello.zip" "$out" >"$scratch/$name.txt" || fail "$name: extraction failed"
  grep -qx "format 4" "$scratch/$name.txt" || fail "$name: not detected as ZIP"
  cmp -s "$out/hello/readme.txt" <(bsdtar -xOf samples/hello.zip hello/readme.txt) ||
    fail "$name: hello/readme.txt differs"
  echo "  $name: ok"
}

if [ "$target" = win32 ]; then
  [ -f build/win32/CMakeCache.txt ] || fail "build/win32 is not configured"
  rm -rf build/win32/packages
  (cd build/win32 && cpack -G ZIP >/dev/null)
  zip=$(ls build/win32/packages/*.zip)
  listing=$(bsdtar -tf "$zip")
  # The programs, the readme, the licence, every DLL built beside the programs, and the
  # notices of what they link (libmspack's LGPL among them: it is linked statically; the
  # codecs; the mingw-w64 runtime, in every Win32 binary).
  dlls=$(cd build/win32 && find bin -maxdepth 1 -iname '*.dll')
  for file in bin/Zelvorn.exe bin/TypeCheck.exe bin/DllCheck.exe LICENSE.txt README.txt \
    bin/libarchive-LICENSE.txt bin/libmspack-COPYING.LIB.txt bin/lhasa-LICENSE.txt \
    bin/zlib-LICENSE.txt bin/bzip2-LICENSE.txt bin/xz-COPYING.txt bin/zstd-LICENSE.txt \
    bin/libdeflate-COPYING.txt bin/mingw-w64-LICENSE.txt $dlls; do
    grep -q "/$file\$" <<<"$listing" || fail "$zip lacks $file"
  done
  # Every text in it has CR LF line ends only, and the readme's Japanese is CP932.
  for text in $(grep '\.txt$' <<<"$listing"); do
    lines=$(bsdtar -xOf "$zip" "$text" | grep -c '')
    [ "$(bsdtar -xOf "$zip" "$text" | grep -c $'\r$')" = "$lines" ] ||
      fail "$text has a line without CR LF"
  done
  bsdtar -xOf "$zip" "$(grep '/README.txt$' <<<"$listing")" | iconv -f CP932 -t UTF-8 |
    grep -q 'システムフォルダ' || fail "README.txt lacks its Japanese part in CP932"
  echo "  $zip: ok"
  exit 0
fi
[ "$target" = native ] || { echo "usage: $0 [native|win32]" >&2; exit 2; }

# Debian's hardening flags, as a Debian package build would use them (without -g: the
# packages ship stripped files).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g DEB_CFLAGS_MAINT_STRIP=-g
flags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
# Configured as if GoogleTest were not installed, which leaves the tests out.
build=build/package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
  -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build" >/dev/null
[ ! -d "$build/tests" ] || fail "tests were configured without GoogleTest"
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")

echo "== install"
DESTDIR="$scratch/destdir" cmake --install "$build" >/dev/null
for file in usr/bin/Zelvorn usr/include/arclib/arclib.h usr/include/arclib/archiver_abi.h \
  "usr/$libdir/libarclib.a" "usr/$libdir/libarclib.so.1" "usr/$libdir/pkgconfig/arclib.pc" \
  "usr/$libdir/cmake/arclib/arclibConfigVersion.cmake" "usr/$libdir/arclib/unzip32.dll" \
  usr/share/man/man1/Zelvorn.1.gz usr/share/doc/arclib/copyright \
  usr/share/bash-completion/completions/Zelvorn usr/share/bash-completion/completions/TypeCheck; do
  [ -e "$scratch/destdir/$file" ] || fail "DESTDIR install lacks $file"
done
echo "  DESTDIR: ok"

prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
[ "$(pkg-config --modversion arclib)" = "$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' \
  "$build/CMakeCache.txt")" ] || fail "arclib.pc gives the wrong version"
cc -Wall -Werror -o "$scratch/pc_c" tests/consumer/consumer.c $(pkg-config --cflags --libs arclib)
c++ -Wall -Werror -o "$scratch/pc_cpp" tests/consumer/consumer.cpp \
  $(pkg-config --cflags --libs arclib)
check_consumer pkg-config-c env LD_LIBRARY_PATH="$prefix/$libdir" "$scratch/pc_c"
check_consumer pkg-config-cpp env LD_LIBRARY_PATH="$prefix/$libdir" "$scratch/pc_cpp"

cmake -S tests/consumer -B "$scratch/find" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/find" >/dev/null
check_consumer find_package-c "$scratch/find/consumer_c"
check_consumer find_package-cpp "$scratch/find/consumer_cpp"
check_consumer find_package-static env ARCLIB_ARCHIVER_DIR="$prefix/$libdir/arclib" \
  "$scratch/find/consumer_static"
# Linked statically, away from any install, the archiver libraries are not found, even
# with copies of them in the current directory.
(cd "$prefix/$libdir/arclib" && ! "$scratch/find/consumer_static" "$top/samples/hello.zip" \
  "$scratch/out-stray" >/dev/null) || fail "a library was loaded from the current directory"
[ ! -e "$scratch/out-stray/hello" ] || fail "a library was loaded from the current directory"

cmake -S tests/consumer -B "$scratch/sub" -G Ninja -DARCLIB_SOURCE_DIR="$top" >/dev/null
cmake --build "$scratch/sub" >/dev/null
check_consumer add_subdirectory-c "$scratch/sub/consumer_c"
check_consumer add_subdirectory-cpp "$scratch/sub/consumer_cpp"
check_consumer add_subdirectory-static env ARCLIB_ARCHIVER_DIR="$scratch/sub/bin" \
  "$scratch/sub/consumer_static"

echo "== deb"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/packages/*.deb)
[ ${#debs[@]} -eq 3 ] || fail "expected 3 packages, got: ${debs[*]}"
lintian --fail-on error --tag-display-limit 0 "${debs[@]}" 2>/dev/null | sed 's/^/  lintian: /'
for deb in "${debs[@]}"; do
  echo "  $(dpkg-deb -f "$deb" Package) depends: $(dpkg-deb -f "$deb" Depends)"
done
# The decoder loads the codec libraries when a member needs one: no link names them.
depends=$(dpkg-deb -f "$build"/packages/libarclib[0-9]*.deb Depends)
for package in libbz2-1.0 liblzma5 libnettle8 libzstd1 zlib1g libdeflate0; do
  grep -q "\b$package\b" <<<"$depends" || fail "libarclib does not depend on $package"
done

# A throwaway root with an empty dpkg database; what the package depends on is taken
# from the machine itself.
root="$scratch/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --force-depends --force-script-chrootless -i "${debs[@]}" >"$scratch/dpkg.txt" 2>&1 ||
  { cat "$scratch/dpkg.txt"; fail "dpkg -i failed"; }
dpkg --root="$root" -L arclib | grep -q "^/usr/bin/Zelvorn$" || fail "dpkg does not list Zelvorn"
grep -qx "prefix=/usr" "$root/usr/$libdir/pkgconfig/arclib.pc" || fail "arclib.pc is not for /usr"
mkdir -p "$scratch/deb-out"
"$root/usr/bin/Zelvorn" "$top/samples/hello.zip \"$scratch/deb-out/\"" </dev/null >/dev/null ||
  fail "the installed Zelvorn failed"
cmp -s "$scratch/deb-out/hello/readme.txt" <(bsdtar -xOf samples/hello.zip hello/readme.txt) ||
  fail "the installed Zelvorn unpacked something else"
libraries=$("$root/usr/bin/DllCheck" </dev/null | tr -d '\r')
for name in unlha32.dll unzip32.dll cab32.dll Unrar32.dll Unrar.dll tar32.dll; do
  grep -aqi "$name" <<<"$libraries" || fail "the installed DllCheck does not list $name"
done
echo "  ${debs[*]}: installed and run"
