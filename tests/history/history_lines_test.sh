#!/usr/bin/env bash
# A bench's lines writing its one history and one --report at once, as the
# bench runs them: kelvox-flash --all lines of 16 virtual units one after
# another, each child writing its unit's verdict, beside the station window
# (offscreen, a kelvox-flash of its own for each of its 16 units) started
# again and again, until 1,600 records. None is lost or doubled: the
# history's rows, as `kelvox-flash history --json` gives them, are the
# report's lines one for one, and the chain over them holds.
# Usage: history_lines_test.sh KELVOX_FLASH KELVOX_GUEST_STATION KELVOX_HEXGEN
set -euo pipefail
flash=$1
station=$2
hexgen=$3
# 94 lines and 6 stations of 16 units: 1,600 records, the two loops
# taking about as long as each other on two cores.
lines=94
stations=6

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
export XDG_STATE_HOME="$work/state" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
export QT_QPA_PLATFORM=offscreen
"$hexgen" --size 16K --seed 8 --out "$work/firmware.hex" >/dev/null
history=$work/history.sqlite
report=$work/report.jsonl
shared=(--virtual-units 16 --firmware "$work/firmware.hex" --history "$history" --report "$report")

repeat() { # TIMES LOG COMMAND...: the command again and again, stopping at a failure
  local times=$1 log=$2 i
  shift 2
  for ((i = 0; i < times; i++)); do
    "$@" >>"$log" 2>&1 || { echo "FAIL: run $((i + 1)) of $*: status $?" >>"$log"; return 1; }
  done
}
repeat "$lines" "$work/lines.log" "$flash" -q --all "${shared[@]}" &
lines_pid=$!
repeat "$stations" "$work/stations.log" "$station" 16 --start "${shared[@]}" &
stations_pid=$!
fail=0
wait "$lines_pid" || { tail -n 20 "$work/lines.log" >&2; fail=1; }
wait "$stations_pid" || { tail -n 20 "$work/stations.log" >&2; fail=1; }
[ "$fail" -eq 0 ] || exit 1

"$flash" history --json --history "$history" >"$work/rows.jsonl"
sort "$work/rows.jsonl" >"$work/rows.sorted"
sort "$report" >"$work/report.sorted"
rows=$(wc -l <"$work/rows.sorted")
records=$(wc -l <"$work/report.sorted")
doubled=$(uniq -d "$work/rows.sorted" | wc -l)
[ "$records" -eq 1600 ] || { echo "FAIL: $records records in the report, not 1600" >&2; fail=1; }
[ "$rows" -eq 1600 ] || { echo "FAIL: $rows rows in the history, not 1600" >&2; fail=1; }
[ "$doubled" -eq 0 ] || { echo "FAIL: $doubled rows doubled" >&2; fail=1; }
if ! cmp -s "$work/rows.sorted" "$work/report.sorted"; then
  echo "FAIL: the rows are not the report's records; rows (<) and records (>) apart:" >&2
  diff "$work/rows.sorted" "$work/report.sorted" | head -n 10 >&2
  fail=1
fi
verdict=$("$flash" history --verify --history "$history" 2>&1) || {
  echo "FAIL: the chain: $verdict" >&2
  fail=1
}
[ "$fail" -eq 0 ] || exit 1
echo "$lines --all lines and $stations stations at once: 1600 records, each a row, none doubled; $verdict"
