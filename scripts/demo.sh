#!/usr/bin/env bash
# Sets up what is missing, builds the native programs and the archiver libraries, and
# extracts the sample archives with Zelvorn into build/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh demo
scripts/build.sh native
bin=build/native/bin
out=$PWD/build/demo
rm -rf "$out"
mkdir -p "$out"
# One request per archive: the archive, the destination in quotes, -c for a folder
# named after the archive. The samples share a name, so each format has a destination
# of its own: an existing file is never overwritten.
requests=()
for archive in samples/hello.zip samples/hello.lzh samples/hello.cab samples/hello.tar.gz; do
  destination="$out/${archive#samples/hello.}"
  mkdir -p "$destination"
  requests+=("$PWD/$archive \"$destination/\" -c")
done
"$bin/Zelvorn" "${requests[@]}" </dev/null
echo
echo "Extracted into $out:"
(cd "$out" && find . -type f | sort)
