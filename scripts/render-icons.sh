#!/usr/bin/env bash
# Renders the updater's PNG icons from its SVG drawing, so that every size is
# the same picture: 48 px (the window icon and the desktop's), 96 px (the
# About box at twice the scale) and 256 px (large desktop views).
# Usage: scripts/render-icons.sh   (needs rsvg-convert, from librsvg2-bin)
set -euo pipefail
cd "$(dirname "$0")/../app/res"
command -v rsvg-convert >/dev/null || { echo "render-icons: rsvg-convert is missing (run scripts/setup.sh)" >&2; exit 1; }
for size in 48 96 256; do
  out=kelvox-updater-$size.png
  [ "$size" = 48 ] && out=kelvox-updater.png
  rsvg-convert --width "$size" --height "$size" --keep-aspect-ratio kelvox-updater.svg --output "$out"
done
