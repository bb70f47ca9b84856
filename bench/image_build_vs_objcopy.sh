#!/usr/bin/env bash
# Image build with its CRC against `objcopy -I ihex -O binary` on the same
# firmware: the whole 5 MiB image area in 16-byte records (about 14.4 MB of
# hex). Prints both times and their ratio; the goal is a ratio of 0.25 or less.
# Usage: bench/image_build_vs_objcopy.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build}/bin
runs=10
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bin/kelvox-hexgen" --size 5M --record 16 --no-gaps --no-overlap --out "$work/full.hex" >/dev/null
echo "firmware: $(stat -c %s "$work/full.hex") bytes of hex, 5 MiB of data"

ours=$("$bin/image_build_bench" "$work/full.hex" "$runs" | awk '/^build_image_ms/ {print $2}')

objcopy -I ihex -O binary "$work/full.hex" "$work/full.bin"  # warms the page cache
best=""
for _ in $(seq "$runs"); do
  begin=$(date +%s%N)
  objcopy -I ihex -O binary "$work/full.hex" "$work/full.bin"
  end=$(date +%s%N)
  ms=$(awk -v ns=$((end - begin)) 'BEGIN {printf "%.2f", ns / 1e6}')
  if [ -z "$best" ] || awk -v a="$ms" -v b="$best" 'BEGIN {exit !(a < b)}'; then best=$ms; fi
done

echo "BuildImage with CRC: $ours ms (fastest of $runs)"
echo "objcopy ihex->binary: $best ms (fastest of $runs)"
awk -v a="$ours" -v b="$best" 'BEGIN {printf "ratio: %.3f (goal: at most 0.25)\n", a / b}'
