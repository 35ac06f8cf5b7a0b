#!/usr/bin/env bash
# Sets up what is missing, builds both targets and runs the whole test suite: native,
# native with AddressSanitizer and UndefinedBehaviorSanitizer, and Win32 under Wine; then
# builds the packages, installs them and runs what they installed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
echo "== format"
git ls-files '*.c' '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

echo "== native"
scripts/build.sh native
ctest --test-dir build/native --output-on-failure -j "$jobs"

echo "== native with sanitizers"
scripts/build.sh asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"

echo "== win32 under wine"
scripts/build.sh win32
# Under load Wine now and then ends a process before it runs (seen as a crash in tests that
# load nothing of ours); such a test is run once more, and the first failure stays in the log.
scripts/wine-ctest.sh build/win32 --output-on-failure -j "$jobs" --repeat until-pass:2

echo "== packages"
scripts/package.sh native
scripts/package.sh win32

# A short run of every fuzz target over its corpus, so that a regression shows.
echo "== fuzz"
scripts/fuzz.sh 20
