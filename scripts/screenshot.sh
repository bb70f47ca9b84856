#!/usr/bin/env bash
# Takes the README's screenshots of the demo window under Xvfb with a small
# window manager (openbox), at the scales 1 and 2 (NAME.png, NAME@2x.png):
#   screenshot          the window in the middle of an update (the virtual
#                       unit falls silent at a fixed write packet, so the
#                       shot is of the state it stops in, before the box)
#   screenshot-error    a silent bootloader's box (scale 1 only)
#   screenshot-chooser  the file chooser over the window, started with no file
#                       where none lies beside it (the whole screen, trimmed)
#   screenshot-file-line  the log with the file's name, size and CRC
#   box-missing-file, box-refused-file, box-no-unit, box-no-response,
#   box-verification-failed   each failure box
# The same source gives the same pixels: one fixed work folder (its path is
# in the chooser), fixed fonts (DejaVu alone, with fixed rendering), locale,
# time zone and file times, and no time stamps in the PNGs; a shot waits for
# a state that holds. The station's clock stands
# (KELVOX_STATION_STANDING_CLOCK), so that no rate or time left is measured.
# Usage: scripts/screenshot.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
for tool in xvfb-run import openbox xwininfo xprop; do
  command -v "$tool" >/dev/null || { echo "screenshot: $tool is missing (run scripts/setup.sh)" >&2; exit 1; }
done
cmake --build "$build" --target kelvox-updater-demo kelvox-hexgen >/dev/null

work=/tmp/kelvox-screenshot
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/firmware" "$work/bin" "$work/config/Kelvox" "$work/home" "$work/run" "$work/fonts"
chmod 700 "$work/run"
# The shots' runs keep their history there too, never the user's.
export HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_STATE_HOME=$work/home/.local/state LC_ALL=C.UTF-8 TZ=UTC
cat >"$work/fonts.conf" <<FONTS
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <cachedir>$work/fonts</cachedir>
  <alias binding="strong"><family>sans-serif</family><prefer><family>DejaVu Sans</family></prefer></alias>
  <alias binding="strong"><family>Sans Serif</family><prefer><family>DejaVu Sans</family></prefer></alias>
  <alias binding="strong"><family>serif</family><prefer><family>DejaVu Sans</family></prefer></alias>
  <alias binding="strong"><family>monospace</family><prefer><family>DejaVu Sans Mono</family></prefer></alias>
  <match target="pattern">
    <test qual="all" name="family" compare="not_eq"><string>DejaVu Sans Mono</string></test>
    <edit name="family" mode="append_last"><string>DejaVu Sans</string></edit>
  </match>
  <match target="font">
    <edit name="antialias" mode="assign"><bool>true</bool></edit>
    <edit name="hinting" mode="assign"><bool>true</bool></edit>
    <edit name="hintstyle" mode="assign"><const>hintslight</const></edit>
    <edit name="rgba" mode="assign"><const>none</const></edit>
    <edit name="lcdfilter" mode="assign"><const>lcdnone</const></edit>
  </match>
</fontconfig>
FONTS
export FONTCONFIG_FILE=$work/fonts.conf
hex=$work/firmware/Kelvox_Ver110_Main.hex
"$build/bin/kelvox-hexgen" --size 64K --seed 7 --out "$hex" >/dev/null
"$build/bin/kelvox-hexgen" --size 64K --seed 7 --defect checksum:120 --out "$work/firmware/broken.hex" >/dev/null
# The chooser lists the files with their times.
touch -d "2024-05-01 12:00:00" "$work/firmware"/*.hex "$work/firmware"
# No time stamps in the PNGs.
export PNG_FIXED="+set date:create +set date:modify -define png:exclude-chunks=date,time"
# A demo with no firmware file beside it offers the chooser, which opens in
# the folder of the firmware.
cp "$build/bin/kelvox-updater-demo" "$work/bin/"
printf '[FileChooser]\nlastFolder=%s\n' "$work/firmware" >"$work/config/Kelvox/com.kelvox.Updater.conf"

# shoot SCALE WAIT CAPTION OUT DEMO [DEMO OPTIONS]: the first window with
# CAPTION, frame and all, WAIT seconds after the demo started; with the
# caption "-", the whole screen trimmed to its windows; with the wait
# "steady", the window as soon as two shots 0.3 s apart are alike while it
# is the only one with its caption (no box over it yet).
shoot() {
  local scale=$1 wait=$2 caption=$3 out=$4 demo=$5
  shift 5
  local screen=1024x768
  [ "$scale" = 1 ] || screen=2048x1536
  xvfb-run -a -s "-screen 0 ${screen}x24 -dpi 96" bash -c '
    openbox >/dev/null 2>&1 &
    sleep 1
    XDG_CONFIG_HOME=$5 QT_SCALE_FACTOR=$1 "$2" "${@:6}" 2>/dev/null &
    demo=$!
    windows() { xwininfo -root -tree | awk -v caption="\"$1\":" "index(\$0, caption) { print \$1 }"; }
    if [ "$3" = steady ]; then
      last=$0.last
      for _ in $(seq 60); do
        sleep 0.3
        ids=$(windows "$4")
        [ "$(wc -w <<<"$ids")" = 1 ] || continue
        import -frame -window "$ids" $PNG_FIXED "$0"
        cmp -s "$0" "$last" && break
        mv "$0" "$last"
      done
      rm -f "$last"
      [ -f "$0" ] || { echo "screenshot: \"$4\" held no state" >&2; kill "$demo"; exit 1; }
    elif [ "$4" = - ]; then
      sleep "$3"
      import -window root -trim +repage $PNG_FIXED "$0"
    else
      sleep "$3"
      id=$(windows "$4" | head -n 1)
      [ -n "$id" ] || { echo "screenshot: no window \"$4\"" >&2; kill "$demo"; exit 1; }
      import -frame -window "$id" $PNG_FIXED "$0"
    fi
    kill "$demo"
  ' "$out" "$scale" "$demo" "$wait" "$caption" "$work/config" "$@"
  echo "screenshot: wrote $out"
}
if [ -z "${STATION_ONLY:-}" ]; then
  caption="Kelvox Updater Ver1.10"
  demo=$build/bin/kelvox-updater-demo
  shoot 1 10 "$caption" docs/screenshot-error.png "$demo" --firmware "$hex" --silent
  for scale in 1 2; do
    suffix=""
    [ "$scale" = 1 ] || suffix=@2x
    # The write stops for good at its 150th packet, some three fifths in.
    shoot "$scale" steady "$caption" "docs/screenshot$suffix.png" "$demo" --firmware "$hex" --silent-from 152 \
      --auto-start
    shoot "$scale" 3 - "docs/screenshot-chooser$suffix.png" "$work/bin/kelvox-updater-demo"
    shoot "$scale" 3 "$caption" "docs/screenshot-file-line$suffix.png" "$demo" --firmware "$hex"
    shoot "$scale" 3 "$caption" "docs/box-missing-file$suffix.png" "$demo" --firmware "$work/absent/Kelvox_Ver110_Main.hex"
    shoot "$scale" 3 "$caption" "docs/box-refused-file$suffix.png" "$demo" --firmware "$work/firmware/broken.hex"
    shoot "$scale" 3 "$caption" "docs/box-no-unit$suffix.png" "$demo" --firmware "$hex" --no-unit
    # The box of a bootloader that never answers comes after its 30 tries.
    shoot "$scale" 10 "$caption" "docs/box-no-response$suffix.png" "$demo" --firmware "$hex" --silent
    shoot "$scale" 4 "$caption" "docs/box-verification-failed$suffix.png" "$demo" --firmware "$hex" --bad-flash \
      --auto-start
  done
fi

cmake --build "$build" --target kelvox-station kelvox-flash >/dev/null
# station SCALE SCREEN OUT: the station window, frame and all, once every
# unit's child has ended and two shots 0.3 s apart are alike; Ctrl-C ends the
# line as Stop does. Its few flat colours fit a palette of 64 without
# dithering, at a third of the size.
station() {
  local scale=$1 screen=$2 out=$3
  mkdir -p "$work/station-config"
  xvfb-run -a -s "-screen 0 ${screen}x24 -dpi 96" bash -c '
    openbox >/dev/null 2>&1 &
    sleep 1
    KELVOX_STATION_STANDING_CLOCK=1 XDG_CONFIG_HOME=$4 QT_SCALE_FACTOR=$1 "$2" --firmware "$3" --start \
      --virtual-units 8 --usb-timing --virtual-faults 3=silent,7=bad-flash 2>/dev/null &
    station=$!
    sleep 2
    id=$(xwininfo -root -tree | awk "index(\$0, \"\\\"Kelvox Station\\\":\") { print \$1; exit }")
    [ -n "$id" ] || { echo "screenshot: no station window" >&2; kill "$station"; exit 1; }
    for _ in $(seq 200); do
      sleep 0.3
      pgrep -P "$station" >/dev/null && continue
      import -frame -window "$id" $PNG_FIXED "$0"
      cmp -s "$0" "$0.last" && break
      mv "$0" "$0.last"
    done
    rm -f "$0.last"
    [ -f "$0" ] || { echo "screenshot: the station held no state" >&2; kill "$station"; exit 1; }
    kill -INT "$station"
  ' "$work/station.png" "$scale" "$build/bin/kelvox-station" "$hex" "$work/station-config"
  convert "$work/station.png" -strip +dither -colors 64 $PNG_FIXED "PNG8:$work/station-small.png"
  mv "$work/station-small.png" "$out"
  echo "screenshot: wrote $out"
}
station 1 1600x1100 docs/station.png
station 2 3000x2200 docs/station@2x.png
