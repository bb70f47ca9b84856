# The plant's journal, by the one script the host's journal_plant test runs
# (tests/history/journal_plant_test.sh): two benches, each its own journald,
# each update a real one by kelvox-flash of a uhid unit; each bench's entries
# found by journalctl MESSAGE_ID=... KELVOX_SERIAL=..., and one query over
# what both sent with systemd-journal-upload to one systemd-journal-remote
# finds a unit's updates on both, each entry its record field for field.
# Skipped, saying why, where the machine that made the guest has no journal
# tools. Sourced by guest-scenarios.sh, whose log, results and steps it uses.
# shellcheck shell=sh disable=SC2154
# journald finds its own cgroup as it starts; loopback carries the uploads.
[ -f /sys/fs/cgroup/cgroup.controllers ] || mount -t cgroup2 cgroup2 /sys/fs/cgroup
ip link set lo up
rm -f "$log"
journal_begin=$(centiseconds)
PATH=/usr/bin:$PATH bash /opt/kelvox/journal-plant.sh /opt/kelvox/journal-record.sh >"$log" 2>&1
journal_status=$?
journal_name="the plant's journal: two benches' journalds, three real updates, one journalctl query over both benches' uploads"
if [ "$journal_status" -eq 77 ]; then
  step=$((step + 1))
  echo "ok $step - $journal_name # SKIP $(tail -n 1 "$log")" >>"$results"
else
  note "journal plant: the benches' journalds, their updates, uploads and queries in" \
    "$(seconds_of $(($(centiseconds) - journal_begin))) s"
  check "$journal_name, each entry its record" "status $journal_status" [ "$journal_status" -eq 0 ]
fi
