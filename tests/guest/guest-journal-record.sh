#!/bin/sh
# One bench run for the plant's journal script in the guest: a uhid unit with
# this serial, flashed by kelvox-flash, which writes the verdict to HISTORY
# and the journal, and its record beside the row (--report) on standard
# output.
# Usage: guest-journal-record.sh HISTORY SERIAL
unit_log=/tmp/journal-unit-$2.log
kelvox-virtual-unit --front uhid --serial "$2" >"$unit_log" 2>&1 &
unit=$!
t=150
until node=$(sed -n 's/^virtual Kelvox unit at \(\/dev\/hidraw[0-9]*\)$/\1/p' "$unit_log") && [ -c "$node" ]; do
  t=$((t - 1))
  if [ "$t" -le 0 ] || ! kill -0 "$unit" 2>/dev/null; then
    echo "the unit $2 did not start" >&2
    kill "$unit"
    exit 1
  fi
  sleep 0.1
done
report=/tmp/journal-report-$2.jsonl
rm -f "$report"
timeout 60 kelvox-flash --serial "$2" --history "$1" --report "$report" /opt/kelvox/firmware/small.hex \
  >"/tmp/journal-flash-$2.log" 2>&1
status=$?
[ "$status" -eq 0 ] || cat "/tmp/journal-flash-$2.log" >&2
kill -TERM "$unit"
wait "$unit"
cat "$report"
exit "$status"
