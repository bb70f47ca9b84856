#!/usr/bin/env bash
# The README's main job on a fresh Debian 12 machine: set up, build the
# console front end and flash the bundled sample firmware into the virtual
# unit. Ends with "info: Update Success" and exit status 0.
set -euo pipefail
cd "$(dirname "$0")/.."
# Only what building kelvox-flash needs; scripts/test.sh installs the rest.
bash scripts/setup.sh main-job
cmake --preset default -G Ninja >/dev/null
# The build's own output is shown only when it fails.
build_log=$(mktemp)
trap 'rm -f "$build_log"' EXIT
if ! cmake --build --preset default --target kelvox-flash >"$build_log" 2>&1; then
  cat "$build_log" >&2
  exit 1
fi
build/bin/kelvox-flash --virtual-unit
