#!/usr/bin/env bash
# The layer include check against a small tree with one include planted per
# case: an include from a layer above (or from tests/ or bench/) is refused in
# every spelling; the allowed ones, the link's one header of the dialog layer
# and system headers pass. Usage: layer_includes_test.sh <checker>
set -uo pipefail
checker=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# expected verdict | file | include line
cases='
refused|protocol/crc16.h|#include "link/link_sizes.h"
refused|protocol/frame_encoding.cpp|#include "firmware/hex_file.h"
refused|firmware/image_crc.cpp|#include "link/bootloader_link.h"
refused|firmware/hex_file.h|#include <link/link_sizes.h>
refused|hid/hid_device.h|#include "ui/window_handle.h"
refused|hid/hid_device.cpp|  #  include "../ui/window_handle.h"
refused|hid/sliced_read.cpp|#include "protocol/crc16.h"
refused|hid/hid_device.cpp|#include "tests/support/framed_packet.h"
refused|emulator/virtual_unit.cpp|#include "link/link_sizes.h"
refused|firmware/hex_file.cpp|#include "hid/hid_device.h"
refused|ui/dialog.cpp|#include "link/bootloader_link.h"
refused|link/bootloader_link.h|#include "ui/dialog.h"
refused|app/kelvox_dlg.cpp|#include "tools/flash/run/flash_session.h"
refused|tools/flash/main.cpp|#include "tests/support/framed_packet.h"
refused|protocol/crc16.cpp|#include "bench/update/update_bench.h"
refused|clock/clock.h|#include "link/bootloader_link.h"
refused|cli/option_reader.cpp|#include "app/kelvox_app.h"
refused|signature/signature_check.cpp|#include "firmware/hex_file.h"
refused|line/batch/unit_batch.cpp|#include "tools/flash/options/flash_options.h"
refused|app/kelvox_dlg.cpp|#include "line/verdict/exit_status.h"
refused|files/replacing_file.cpp|#include "firmware/hex_file.h"
refused|link/bootloader_link.cpp|#include "line/children/unit_events.h"
passed|firmware/image_crc.cpp|#include "protocol/crc16.h"
passed|hid/hid_device.cpp|#include "hid_platform.h"
passed|hid/hidraw_platform.cpp|#include <sys/stat.h>
passed|link/bootloader_link.cpp|#include "ui/window_handle.h"
passed|app/kelvox_dlg.cpp|#include "link/bootloader_link.h"
passed|tools/flash/main.cpp|#include "emulator/virtual_unit.h"
passed|cli/option_reader.cpp|#include "version/product_version.h"
passed|link/bootloader_link.cpp|#include "clock/clock.h"
passed|firmware/load_signature.h|#include "signature/signature_check.h"
passed|firmware/hex_file.cpp|#include "files/regular_file.h"
passed|line/batch/unit_batch.cpp|#include "app/run_verdict.h"
passed|tools/station/station_line.h|#include "line/plugs/production_line.h"
'

failures=0
while IFS='|' read -r expected file line; do
  [ -n "$expected" ] || continue
  rm -rf "$work/tree"
  for layer in version protocol clock cli signature files firmware hid ui emulator link app line tools tests bench; do mkdir -p "$work/tree/$layer"; done
  mkdir -p "$work/tree/$(dirname "$file")"
  printf '#pragma once\n%s\n' "$line" > "$work/tree/$file"
  if bash "$checker" "$work/tree" 2> "$work/out"; then verdict=passed; else verdict=refused; fi
  if [ "$verdict" != "$expected" ]; then
    echo "FAIL: $file with '$line' was $verdict, expected $expected" >&2
    cat "$work/out" >&2
    failures=$((failures + 1))
  elif [ "$verdict" = refused ] && ! grep -qF "$file:2:" "$work/out"; then
    echo "FAIL: $file with '$line' was refused without naming its line" >&2
    cat "$work/out" >&2
    failures=$((failures + 1))
  fi
done <<< "$cases"
[ "$failures" -eq 0 ]
