#!/usr/bin/env bash
# The README test against small READMEs with one fault planted each: it must
# refuse every one, and pass the clean one.
# Usage: readme_test_check.sh READMETEST BUILD_DIR
set -uo pipefail
readme_test=$1
build_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The history too, root or not: never the bench's own.
export XDG_STATE_HOME=$work/state
fence='```'
# Every README here opens with the main job's lines as the tool prints them,
# but the one whose fault is that part.
main_job="It prints, and exits with status 0:\n\n${fence}text\n$("$build_dir/bin/kelvox-flash" --virtual-unit \
  --progress=none 2>&1)\n${fence}\n"

# expected verdict | what | the README's text (\n between lines)
cases="
passed|a clean README|${fence}sh\nbuild/bin/kelvox-flash --virtual-unit -n\n${fence}
refused|a file no clone has|${fence}sh\nbuild/bin/kelvox-flash --virtual-unit -n new.hex\n${fence}
passed|a file a block makes|${fence}sh\nbuild/bin/kelvox-hexgen --size 4K --out my.hex\nbuild/bin/kelvox-flash --virtual-unit -n my.hex\n${fence}
refused|a block that needs a unit and does not say so|${fence}sh\nbuild/bin/kelvox-flash --list\n${fence}
refused|a failing command before the last|${fence}sh\nbuild/bin/kelvox-flash --virtual-unit --no-such-option\nbuild/bin/kelvox-flash --virtual-unit -n\n${fence}
refused|a mark that names nothing known|${fence}sh\n# needs patience\nbuild/bin/kelvox-flash --list\n${fence}
refused|a marked block that is not sh|${fence}sh\n# needs root\nif then\n${fence}
refused|a window that ends with an error|${fence}sh\n# opens a window\nbuild/bin/kelvox-station --no-such-option\n${fence}
passed|a block marked in a comment before it|<!-- needs a unit -->\n${fence}sh\nbuild/bin/kelvox-flash --list\n${fence}
refused|a main job that prints otherwise|-It prints, and exits with status 0:\n\n${fence}text\nLoading Hex file...\n${fence}\n${fence}sh\nbuild/bin/kelvox-flash --virtual-unit -n\n${fence}
refused|a usage that is not the tool's|${fence}text\nUsage: kelvox-flash [FIRMWARE]\n${fence}\n${fence}sh\nbuild/bin/kelvox-flash --virtual-unit -n\n${fence}
"
failures=0
n=0
while IFS='|' read -r expected what text; do
  [ -n "$expected" ] || continue
  n=$((n + 1))
  mkdir -p "$work/$n"
  case $text in
    -*) text=${text#-} ;;
    *) text=$main_job$text ;;
  esac
  printf '%b\n' "$text" >"$work/$n/README.md"
  if bash "$readme_test" "$work/$n" "$build_dir" >"$work/$n/out" 2>&1; then got=passed; else got=refused; fi
  if [ "$got" != "$expected" ]; then
    echo "FAIL: $what: $got, expected $expected" >&2
    sed 's/^/    /' "$work/$n/out" >&2
    failures=$((failures + 1))
  fi
done <<<"$cases"
echo "readme check: $n cases, $failures failures"
[ "$failures" = 0 ]
