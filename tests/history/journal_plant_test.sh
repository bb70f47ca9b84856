#!/usr/bin/env bash
# The plant's view of its benches' journals, with the journal's own tools:
# two benches, each a journald of its own (a mount and host-name namespace,
# so the machine's journal is untouched), write their units' verdicts and
# send their journals with systemd-journal-upload to one
# systemd-journal-remote; one journalctl query over what it received finds a
# unit's updates on both, each entry with every field. Exits 77 (skipped)
# where namespaces or the journal's tools are missing.
# Usage: journal_plant_test.sh KELVOX_JOURNAL_RECORD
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
for serial; do "$record" "$work/\$bench.sqlite" "\$serial"; done
journalctl --sync
"$upload" --url="http://127.0.0.1:$port" --follow=no --save-state="$work/\$bench.state" -D /run/log/journal \
  2>"$work/\$bench-upload.log"
kill \$journal
SCRIPT
}
bench bench-1 KX-0042
bench bench-2 KX-0042 KX-0043
kill "$server"
wait "$server" 2>/dev/null || true
server=

found=$(journalctl --no-pager -D "$work/remote" MESSAGE_ID=$id KELVOX_SERIAL=KX-0042 -o export)
fail=0
check() {
  if ! grep -qx -- "$1" <<<"$found"; then
    echo "FAIL: no entry with $1" >&2
    fail=1
  fi
}
[ "$(grep -c '^KELVOX_SERIAL=KX-0042$' <<<"$found")" = 2 ] ||
  { echo "FAIL: $(grep -c '^KELVOX_SERIAL=' <<<"$found") entries of KX-0042, not 2" >&2; fail=1; }
grep -q '^KELVOX_SERIAL=KX-0043$' <<<"$found" && { echo "FAIL: the query found KX-0043" >&2; fail=1; }
for field in KELVOX_HOST=bench-1 KELVOX_HOST=bench-2 PRIORITY=6 KELVOX_PORT=1-2 KELVOX_VERDICT=updated \
  KELVOX_STATUS=0 KELVOX_FIRMWARE=/srv/firmware/Kelvox_Ver110_Main.hex \
  KELVOX_FIRMWARE_SHA256=bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb \
  KELVOX_CHECK_START=0x9D000000 KELVOX_CHECK_LENGTH=189440 KELVOX_CHECK_CRC=0x1A2C KELVOX_SIGNATURE=unsigned \
  KELVOX_BOOTLOADER=1.10 KELVOX_TOOL_VERSION=1.10 KELVOX_DURATION_S=1.375; do
  check "$field"
done
grep -q '^KELVOX_TIME=20' <<<"$found" || { echo "FAIL: no KELVOX_TIME" >&2; fail=1; }
if [ $fail -ne 0 ]; then
  echo "what the plant received:" >&2
  cat "$work"/remote.log "$work"/*-upload.log >&2 || true
  echo "$found" >&2
  exit 1
fi
echo "one query over both benches' journals found KX-0042's two updates with every field"
