#!/usr/bin/env bash
# Runs clang-tidy with the repository's checks over every source a build
# directory compiles (production code, tests, benches and the files generated
# from our templates, but not Qt's moc/autogen output), using its compile
# commands. Prints every finding and fails when there is one.
# Usage: scripts/lint.sh [BUILD_DIR]; LINT_JOBS runs that many at once (all
# cores by default); LINT_SCOPE=product checks the product's sources alone,
# not those under tests/ and bench/, for a run that must stay short.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${LINT_JOBS:-$(nproc)}
tidy=${CLANG_TIDY:-clang-tidy}
database=$build/compile_commands.json
if [ ! -f "$database" ]; then
  echo "lint: $database is missing; configure the build first" >&2
  exit 2
fi

# A source compiled for several targets is listed once per target.
mapfile -t files < <(sed -n 's/^ *"file": *"\(.*\)",\{0,1\}$/\1/p' "$database" | grep -v '_autogen/' | sort -u)
if [ "${LINT_SCOPE:-all}" = product ]; then
  mapfile -t files < <(printf '%s\n' "${files[@]}" | grep -v -E "^$PWD/(tests|bench)/")
fi
if [ "${#files[@]}" -eq 0 ]; then
  echo "lint: $database lists no source" >&2
  exit 2
fi

# Sources in the tree that this build does not compile go unchecked; say so.
unchecked=()
while IFS= read -r source; do
  printf '%s\n' "${files[@]}" | grep -qxF "$PWD/$source" || unchecked+=("$source")
done < <(git ls-files '*.cpp')
if [ "${#unchecked[@]}" -gt 0 ] && [ "${LINT_SCOPE:-all}" != product ]; then
  echo "lint: not compiled in $build, so not checked: ${unchecked[*]}" >&2
fi

# Each file's findings go to a log of their own, printed whole and in order
# once all have run, so that parallel runs never interleave their lines.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
start=$SECONDS
for i in "${!files[@]}"; do printf '%s\0%s\0' "$i" "${files[$i]}"; done \
  | xargs -0 -r -n 2 -P "$jobs" sh -c '
      "$3" -p "$2" --quiet "$5" >"$1/$4.log" 2>&1 || echo "$5" >>"$1/failed"
    ' lint "$logs" "$build" "$tidy"
for i in "${!files[@]}"; do
  # The count of warnings clang-tidy filtered away (system headers) is noise.
  grep -v -E '^[0-9]+ (warning|error)s?( and [0-9]+ errors?)? generated\.$' "$logs/$i.log" || true
done
took=$((SECONDS - start))
if [ -s "$logs/failed" ]; then
  echo "lint: findings in $(wc -l <"$logs/failed") of ${#files[@]} files (${took} s)" >&2
  exit 1
fi
echo "lint: ${#files[@]} files clean (${took} s)"
