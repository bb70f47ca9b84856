#!/usr/bin/env bash
# Takes docs/screenshot.png: the demo window in the middle of an update,
# under Xvfb, with the virtual unit slowed down so the write phase lasts.
# Usage: scripts/screenshot.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
for tool in xvfb-run import; do
  command -v "$tool" >/dev/null || { echo "screenshot: $tool is missing (run scripts/setup.sh)" >&2; exit 1; }
done
cmake --build "$build" --target kelvox-updater-demo kelvox-hexgen >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bin/kelvox-hexgen" --size 64K --seed 7 --out "$work/Kelvox_Ver110_Main.hex" >/dev/null

# The window sits at the screen's top-left corner (the template places it
# at 0, 0); the capture is cut to the window's size.
xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" bash -c '
  "$1" --firmware "$2" --program-ms 25 --auto-start &
  demo=$!
  sleep 4
  import -window root "$3/root.png"
  kill "$demo"
' _ "$build/bin/kelvox-updater-demo" "$work/Kelvox_Ver110_Main.hex" "$work"
convert "$work/root.png" -trim +repage docs/screenshot.png
echo "screenshot: wrote docs/screenshot.png"
