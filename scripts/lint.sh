#!/usr/bin/env bash
# Runs clang-tidy with the repository's checks over our sources, using the
# compile commands of an existing build directory.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
git ls-files -z '*.cpp' ':!:tests/**' ':!:bench/**' \
  | xargs -0 -r -n 8 -P "$(nproc)" clang-tidy -p "$build" --quiet 2>/dev/null
