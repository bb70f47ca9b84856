#!/usr/bin/env bash
# Sets up the machine, builds and runs the whole test suite.
# Usage: scripts/test.sh [default|asan|tsan]
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
bash scripts/setup.sh
cmake --preset "$preset" -G Ninja >/dev/null
cmake --build --preset "$preset"
# Most tests spend their time waiting on the unit's retry intervals, not on
# the processor, so more of them run at once than there are cores.
jobs=$(nproc)
[ "$jobs" -ge 8 ] || jobs=8
# The tests labelled `load` are the literal loads of a bench (processes by
# the hundred); the sanitizer builds run their lighter counterparts alone.
skip=()
[ "$preset" = default ] || skip=(-LE load)
# On a terminal one line that updates in place; elsewhere a line per test.
ctest --preset "$preset" -j "$jobs" --progress "${skip[@]}"
