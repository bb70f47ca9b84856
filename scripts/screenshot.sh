#!/usr/bin/env bash
# Takes the README's screenshots of the demo window under Xvfb with a small
# window manager (openbox), with the virtual unit slowed down so the write
# phase lasts: docs/screenshot.png at the scale 1, docs/screenshot@2x.png at
# the scale 2, and docs/screenshot-error.png, a silent bootloader's box.
# Usage: scripts/screenshot.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
for tool in xvfb-run import openbox xwininfo xprop; do
  command -v "$tool" >/dev/null || { echo "screenshot: $tool is missing (run scripts/setup.sh)" >&2; exit 1; }
done
cmake --build "$build" --target kelvox-updater-demo kelvox-hexgen >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bin/kelvox-hexgen" --size 64K --seed 7 --out "$work/Kelvox_Ver110_Main.hex" >/dev/null

# shoot SCALE SCREEN WAIT CAPTION OUT [DEMO OPTIONS]: the first window with
# CAPTION, frame and all, WAIT seconds after the demo started.
shoot() {
  local scale=$1 screen=$2 wait=$3 caption=$4 out=$5
  shift 5
  xvfb-run -a -s "-screen 0 ${screen}x24 -dpi 96" bash -c '
    openbox >/dev/null 2>&1 &
    sleep 1
    QT_SCALE_FACTOR=$1 "$2" --firmware "$3" "${@:7}" 2>/dev/null &
    demo=$!
    sleep "$4"
    id=$(xwininfo -root -tree | awk -v caption="\"$5\":" "index(\$0, caption) { print \$1; exit }")
    [ -n "$id" ] || { echo "screenshot: no window \"$5\"" >&2; kill "$demo"; exit 1; }
    xprop -id "$id" WM_CLASS | sed "s/^/screenshot: /"
    import -frame -window "$id" "$6"
    kill "$demo"
  ' _ "$scale" "$build/bin/kelvox-updater-demo" "$work/Kelvox_Ver110_Main.hex" "$wait" "$caption" "$out" "$@"
  echo "screenshot: wrote $out"
}
[ "${STATION_ONLY:-}" ] || shoot 1 1024x768 4 "Kelvox Updater Ver1.10" docs/screenshot.png --program-ms 25 --auto-start
[ "${STATION_ONLY:-}" ] || shoot 2 2048x1536 4 "Kelvox Updater Ver1.10" docs/screenshot@2x.png --program-ms 25 --auto-start
# The box of a bootloader that never answers comes after its 30 tries.
[ "${STATION_ONLY:-}" ] || shoot 1 1024x768 10 "Kelvox Updater Ver1.10" docs/screenshot-error.png --silent

# The station window on eight virtual units, the third silent (still
# trying, a running tile) and the seventh with a bad flash (red), at the
# scales 1 and 2: docs/station.png and docs/station@2x.png.
cmake --build "$build" --target kelvox-station kelvox-flash >/dev/null
station() {
  local scale=$1 screen=$2 out=$3
  xvfb-run -a -s "-screen 0 ${screen}x24 -dpi 96" bash -c '
    openbox >/dev/null 2>&1 &
    sleep 1
    export XDG_CONFIG_HOME=$(mktemp -d)
    QT_SCALE_FACTOR=$1 "$2" --firmware "$3" --start --virtual-units 8 --usb-timing \
      --virtual-faults 3=silent,7=bad-flash 2>/dev/null &
    station=$!
    sleep 4
    id=$(xwininfo -root -tree | awk "index(\$0, \"\\\"Kelvox Station\\\":\") { print \$1; exit }")
    [ -n "$id" ] || { echo "screenshot: no station window" >&2; kill "$station"; exit 1; }
    import -frame -window "$id" "$4"
    kill -INT "$station"
  ' _ "$scale" "$build/bin/kelvox-station" "$work/Kelvox_Ver110_Main.hex" "$out"
  echo "screenshot: wrote $out"
}
station 1 1600x1100 docs/station.png
station 2 3000x2200 docs/station@2x.png
