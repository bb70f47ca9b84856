#!/usr/bin/env bash
# The README's examples as a newcomer runs them: every ```sh block runs as
# shown from the top of a built clone (here a temporary folder whose
# build/bin holds the build's executables and the sample beside them), and
# must end with status 0. A block that cannot run there says so on its first
# line, or in an HTML comment just before it: "# needs a unit", "# needs
# root", "# needs the package" (checked for syntax only), or "# opens a
# window" (each command started on Qt's offscreen platform: it must still be
# up after a moment, or have ended with status 0). Every .hex a block names
# is the bundled sample or one a block makes. The main job's printed lines
# are the README's, and each Usage block is its tool's --help.
# Usage: readme_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$1
build_dir=$(cd "$2" && pwd)
readme=$source_dir/README.md
sample=Kelvox_Ver110_Main.hex

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/clone/build/bin" "$work/home/.config" "$work/run"
chmod 700 "$work/run"
for tool in "$build_dir"/bin/Kelvox_Updater_Ver110 "$build_dir"/bin/kelvox-*; do
  # Each finds its sample and its kelvox-flash beside its own real path.
  [ -x "$tool" ] && ln -s "$tool" "$work/clone/build/bin/"
done
cp "$build_dir/bin/$sample" "$work/clone/build/bin/"
# The history too, root or not: never the bench's own.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_STATE_HOME=$work/home/.local/state
export XDG_RUNTIME_DIR=$work/run QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The blocks, one file each (block-N.sh), with a line "N LINE MARK" in
# blocks.txt: LINE is the fence's line in the README, MARK the block's mark
# ("-" when it has none).
awk -v dir="$work" '
  /^<!-- *needs / { comment = $0; sub(/^<!-- */, "# ", comment); sub(/ *-->.*/, "", comment); next }
  /^```sh$/ && !inside { inside = 1; n++; file = dir "/block-" n ".sh"; printf "" > file;
                         start = NR; mark = comment; first = 1; next }
  /^```/ && inside { inside = 0; close(file); print n, start, (mark == "" ? "-" : mark) > (dir "/blocks.txt"); comment = ""; next }
  inside { if (first && mark == "" && /^# (needs |opens a window)/) mark = $0; first = 0; print > file; next }
  NF { comment = "" }
' "$readme"
[ -s "$work/blocks.txt" ] || { echo "FAIL: no sh blocks in $readme" >&2; exit 1; }

# Every .hex a block names is the sample or made by a block's --out.
made=$(cat "$work"/block-*.sh | grep -o -- '--out [^ ]*\.hex' | sed 's/^--out //' | sort -u)
for name in $(cat "$work"/block-*.sh | grep -v '^ *#' | grep -o '[^ =]*\.hex' | sort -u); do
  case $name in
    */"$sample" | "$sample") ;;
    *) grep -qxF -- "$name" <<<"$made" || fail "README names $name, which no block makes and no clone has" ;;
  esac
done

ran=0
skipped=0
windows=0
window_pids=()
window_lines=()
while read -r n line mark; do
  block=$work/block-$n.sh
  case $mark in
    "#"*needs*)
      grep -Eq '# needs .*(a unit|root|the package)' <<<"$mark" ||
        fail "README line $line: \"$mark\" names none of: a unit, root, the package"
      bash -n "$block" || fail "README line $line: the block is not valid sh"
      skipped=$((skipped + 1))
      ;;
    "# opens a window")
      # Each window starts now; all are looked at together once they had
      # their time to fail.
      while read -r command; do
        (cd "$work/clone" && exec bash -c "exec $command" >"$work/window-$windows.out" 2>&1) &
        window_pids+=("$!")
        window_lines+=("README line $line: $command")
        windows=$((windows + 1))
      done < <(sed -e 's/ *#.*//' -e '/^$/d' "$block")
      ;;
    -)
      (cd "$work/clone" && timeout 120 bash -e -o pipefail "$block" >"$work/block.out" 2>&1)
      status=$?
      if [ "$status" != 0 ]; then
        fail "README line $line: the block ends with status $status:"
        sed 's/^/    /' "$work/block.out" >&2
      fi
      ran=$((ran + 1))
      ;;
    *) fail "README line $line: unknown mark \"$mark\"" ;;
  esac
done <"$work/blocks.txt"

# A window that is still up after 2 s started; one that ended must have
# ended well.
for _ in $(seq 20); do
  alive=0
  for pid in "${window_pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
  [ "$alive" = 1 ] || break
  sleep 0.1
done
for i in "${!window_pids[@]}"; do
  pid=${window_pids[$i]}
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    wait "$pid" 2>/dev/null
  else
    wait "$pid"
    status=$?
    [ "$status" = 0 ] ||
      fail "${window_lines[$i]} ended with status $status ($(head -c 400 "$work/window-$i.out"))"
  fi
done

# The main job's last command prints what the README says it prints.
expected=$(awk '/It prints, and exits with status 0:$/ { want = 1; next }
                want && /^```text$/ { inside = 1; next }
                inside && /^```$/ { exit }
                inside' "$readme")
actual=$(cd "$work/clone" && build/bin/kelvox-flash --virtual-unit --progress=none 2>&1)
[ "$actual" = "$expected" ] || fail "the main job prints"$'\n'"$actual"$'\n'"where the README says"$'\n'"$expected"

# Each Usage block is the start of its tool's --help.
awk -v dir="$work" '
  /^```text$/ { inside = 1; n++; text = ""; next }
  inside && /^```$/ { inside = 0; if (text ~ /^Usage: /) printf "%s\n", text > (dir "/usage-" n ".txt"); next }
  inside { text = text (text == "" ? "" : "\n") $0 }
' "$readme"
usages=0
for file in "$work"/usage-*.txt; do
  [ -e "$file" ] || continue
  tool=$(sed -n '1s/^Usage: \([^ ]*\).*/\1/p' "$file")
  help=$(cd "$work/clone" && "build/bin/$tool" --help 2>&1 | head -n "$(wc -l <"$file")")
  [ "$help" = "$(cat "$file")" ] || fail "the README's usage of $tool is not its --help:"$'\n'"$help"
  usages=$((usages + 1))
done

echo "readme: $usages usage blocks, $ran blocks run, $windows windows started, $skipped blocks marked and skipped, $failures failures"
[ "$failures" = 0 ]
