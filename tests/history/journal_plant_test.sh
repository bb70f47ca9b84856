#!/usr/bin/env bash
# The plant's view of its benches' journals, with the journal's own tools:
# two benches, each a journald of its own (a mount and host-name namespace,
# so the machine's journal is untouched), write their units' verdicts and
# send their journals with systemd-journal-upload to one
# systemd-journal-remote; one journalctl query over what it received finds a
# unit's updates on both, each entry its record field for field. Exits 77
# (skipped) where namespaces or the journal's tools are missing. RECORD
# HISTORY SERIAL writes one verdict of the unit with that serial to HISTORY
# and the journal, as a bench's run does, and prints its record as the
# --report line: on the host kelvox-journal-record, in the guest a real
# update by kelvox-flash of a uhid unit.
# Usage: journal_plant_test.sh RECORD
set -euo pipefail
record=$1
id=2cdcf16b51c44343971bcad7ee0579e7
journald=/lib/systemd/systemd-journald
remote=/lib/systemd/systemd-journal-remote
upload=/lib/systemd/systemd-journal-upload
for tool in "$journald" "$remote" "$upload"; do
  [ -x "$tool" ] || { echo "skipped: $tool is not installed (systemd-journal-remote)"; exit 77; }
done
unshare -m -u true 2>/dev/null || { echo "skipped: no mount namespace for a journald of its own"; exit 77; }

work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/remote"
port=$((20000 + RANDOM % 20000))
"$remote" --listen-http="127.0.0.1:$port" --split-mode=host --output="$work/remote/" 2>"$work/remote.log" &
server=$!

# One bench: NAME SERIAL...
bench() {
  unshare -m -u /bin/sh -es "$@" <<SCRIPT
mount -t tmpfs tmpfs /run/systemd 2>/dev/null || { mkdir -p /run/systemd && mount -t tmpfs tmpfs /run/systemd; }
mkdir -p /run/log /var/log/journal
mount -t tmpfs tmpfs /run/log
mount -t tmpfs tmpfs /var/log/journal
hostname "\$1"
$journald & journal=\$!
for i in \$(seq 100); do [ -S /run/systemd/journal/socket ] && break; sleep 0.05; done
bench=\$1
shift
for serial; do
  "$record" "$work/\$bench.sqlite" "\$serial" >>"$work/\$bench.jsonl" ||
    { echo "FAIL: \$bench: the update of \$serial ended with \$?" >&2; exit 1; }
done
journalctl --sync
for serial; do journalctl --no-pager MESSAGE_ID=$id KELVOX_SERIAL="\$serial" -o verbose; done >"$work/\$bench.entries-found"
"$upload" --url="http://127.0.0.1:$port" --follow=no --save-state="$work/\$bench.state" -D /run/log/journal \
  2>"$work/\$bench-upload.log" || { echo "FAIL: \$bench: its upload:" >&2; cat "$work/\$bench-upload.log" "$work/remote.log" >&2; exit 1; }
kill \$journal
SCRIPT
}
bench bench-1 KX-0042
bench bench-2 KX-0042 KX-0043
kill "$server"
wait "$server" 2>/dev/null || true
server=

# The fields of each entry (or record) on one line, sorted, a line each.
joined() {
  LC_ALL=C sort | awk -F'\t' '$1 != entry { if (NR > 1) print line; line = ""; entry = $1 }
    { line = line "|" $2 } END { if (NR) print line }' | LC_ALL=C sort
}
# The journal's entries, as journalctl -o verbose gives them: a heading
# each, then a field a line (binary ones, as the guest's SELinux context,
# as a note of their size), indented.
entries() {
  awk '/^[^ ]/ { n++ } /^    (KELVOX_[A-Z0-9_]*|PRIORITY|MESSAGE_ID)=/ { sub(/^    /, ""); print n "\t" $0 }' | joined
}
# What bench HOST's records (--report lines) must be in a journal: each
# field by its name in capitals, null ones absent, and the bench's host.
records() {
  awk -v host="$1" -v id="$id" '{
    s = $0; sub(/^\{/, "", s); sub(/\}$/, "", s)
    while (match(s, /^"[a-z0-9_]+":("[^"]*"|[^,]*)/)) {
      key = substr(s, 2, RLENGTH); sub(/":.*/, "", key)
      value = substr(s, 1, RLENGTH); sub(/^"[a-z0-9_]+":/, "", value)
      s = substr(s, RLENGTH + 2)
      if (value == "null") continue
      if (key == "duration_s") value = sprintf("%.3f", value)
      gsub(/^"|"$/, "", value)
      print NR "\tKELVOX_" toupper(key) "=" value
    }
    print NR "\tKELVOX_HOST=" host
    print NR "\tMESSAGE_ID=" id
    print NR "\tPRIORITY=6"
  }' | joined
}
fail=0
# same WHAT RECORDS ENTRIES: the entries are the records, field for field.
same() {
  if ! cmp -s "$2" "$3"; then
    echo "FAIL: $1 are not the records written, field for field (records <, entries >):" >&2
    tr '|' '\n' <"$2" >"$2.fields"
    tr '|' '\n' <"$3" >"$3.fields"
    diff "$2.fields" "$3.fields" >&2 || true
    fail=1
  fi
}
for bench in bench-1 bench-2; do
  records "$bench" <"$work/$bench.jsonl" >"$work/$bench.records"
  entries <"$work/$bench.entries-found" >"$work/$bench.entries"
  same "$bench's own journal's entries" "$work/$bench.records" "$work/$bench.entries"
done

found=$work/plant.entries-found
journalctl --no-pager -D "$work/remote" MESSAGE_ID=$id KELVOX_SERIAL=KX-0042 -o verbose >"$found"
entries <"$found" >"$work/plant.entries"
for bench in bench-1 bench-2; do grep -F '"serial":"KX-0042"' "$work/$bench.jsonl" | records "$bench"; done |
  LC_ALL=C sort >"$work/plant.records"
[ "$(grep -c . "$work/plant.records")" = 2 ] ||
  { echo "FAIL: the benches wrote $(grep -c . "$work/plant.records") records of KX-0042, not 2" >&2; fail=1; }
[ "$(grep -c '^    KELVOX_SERIAL=KX-0042$' "$found")" = 2 ] ||
  { echo "FAIL: $(grep -c '^    KELVOX_SERIAL=' "$found") entries of KX-0042, not 2" >&2; fail=1; }
grep -q '^    KELVOX_SERIAL=KX-0043$' "$found" && { echo "FAIL: the query found KX-0043" >&2; fail=1; }
same "the plant's entries of KX-0042" "$work/plant.records" "$work/plant.entries"
if [ $fail -ne 0 ]; then
  echo "what the plant received:" >&2
  cat "$work"/remote.log "$work"/*-upload.log >&2 || true
  cat "$found" >&2
  exit 1
fi
echo "each bench's journal holds its units' updates, and one query over both found KX-0042's two," \
  "each its record field for field"
