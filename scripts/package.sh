#!/usr/bin/env bash
# Builds the Debian package kelvox-updater_<version>_<arch>.deb from the tree
# (the default preset's release build in build/, reused when it is there;
# only what the package holds is built, on every core) and checks it with
# lintian, which must report no error and no warning that the
# tree does not override with its reason. Prints the package's path last.
# Usage: scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default -G Ninja >/dev/null
# The build's own output is shown only when it fails.
build_log=$(mktemp)
trap 'rm -f "$build_log"' EXIT
if ! cmake --build --preset default -j "$(nproc)" --target kelvox_package_contents >"$build_log" 2>&1; then
  cat "$build_log" >&2
  exit 1
fi

rm -f build/package/*.deb
(cd build && cpack -G DEB >"$build_log" 2>&1) || { cat "$build_log" >&2; exit 1; }
debs=(build/package/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "package: cpack made no single .deb" >&2
  exit 1
fi
deb=$(realpath "${debs[0]}")

# Info tags are printed for the record; errors and warnings fail.
lintian --display-info --fail-on error,warning "$deb" 2> >(grep -v 'running with root privileges' >&2)
echo "$deb"
