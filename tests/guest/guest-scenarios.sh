#!/bin/sh
# The steps run inside the guest, for each front of the virtual unit: a full
# update through the hidraw node, the benchmark against the raw hidraw client,
# then the failures that only a real kernel shows; over uhid the updater
# window (offscreen) as well. Each step reports "ok N - name" or "not ok N -
# name" with the evidence as "#" lines on the results port; "1..N" at the end
# means the run got through.
# Usage: guest-scenarios.sh RESULTS_DEVICE
results=$1
fw=/opt/kelvox/firmware
. /opt/kelvox/ids # VENDOR_HEX and PRODUCT_HEX, eight hex digits as sysfs has them
step=0
log=/tmp/step.log

note() { echo "# $*" >>"$results"; echo "# $*"; }
pass() {
  step=$((step + 1))
  echo "ok $step - $1" >>"$results"
  [ -f "$log" ] && sed 's/^/   /' "$log"
  echo "== ok $step - $1"
}
fail() {
  step=$((step + 1))
  echo "not ok $step - $1: $2" >>"$results"
  [ -f "$log" ] && sed 's/^/   /' "$log"
  echo "-- unit:"
  cat /tmp/unit.log
  echo "-- hidraw nodes: $(ls /sys/class/hidraw)"
  dmesg | tail -n 40
  echo "== not ok $step - $1: $2"
  [ -f "$log" ] && sed 's/^/#   /' "$log" | tail -n 15 >>"$results"
}
# check NAME REASON-IF-FALSE COMMAND...: one step.
check() {
  name=$1 reason=$2
  shift 2
  if "$@"; then pass "$name"; else fail "$name" "$reason"; fi
}
centiseconds() { awk '{ printf "%d\n", $1 * 100 }' /proc/uptime; }

# The hidraw node of the unit, found by its identifiers as hidapi finds it.
unit_node() {
  for u in /sys/class/hidraw/hidraw*/device/uevent; do
    [ -f "$u" ] || continue
    if grep -qi "^HID_ID=[0-9a-f]*:$VENDOR_HEX:$PRODUCT_HEX\$" "$u"; then
      n=${u#/sys/class/hidraw/}
      echo "/dev/${n%%/*}"
      return 0
    fi
  done
  return 1
}
wait_for() { # TENTHS COMMAND...: polls until the command holds
  t=$1
  shift
  while ! "$@"; do
    t=$((t - 1))
    [ "$t" -gt 0 ] || return 1
    sleep 0.1
  done
}
# The unit names its own node (a stale one of a killed unit may linger).
node_ready() {
  node=$(sed -n 's/^virtual Kelvox unit at \(\/dev\/hidraw[0-9]*\)$/\1/p' /tmp/unit.log)
  [ -n "$node" ] && [ -c "$node" ]
}
no_unit_node() { ! unit_node >/dev/null; }
no_gadget() { [ -z "$(ls /sys/kernel/config/usb_gadget)" ]; }
alive() { kill -0 "$1" 2>/dev/null; }
ended() { ! kill -0 "$1" 2>/dev/null; }

# start_unit FRONT [OPTIONS]: the unit in the background, up to its hidraw node.
# The unit before it must be gone from the host first, or kelvox-flash might
# open that one (a host write stuck on a dead USB unit holds it for seconds).
start_unit() {
  front=$1
  shift
  if ! wait_for 300 no_unit_node; then
    echo "the node of an earlier unit is still there after 30 s" >/tmp/unit.log
    return 1
  fi
  kelvox-virtual-unit --front "$front" "$@" >/tmp/unit.log 2>&1 &
  unit_pid=$!
  wait_for 150 node_ready
}
# stop_unit SIGNAL: ends the unit; true when it exited with status 0.
stop_unit() {
  kill "-$1" "$unit_pid" 2>/dev/null
  wait_for 100 ended "$unit_pid" || { kill -KILL "$unit_pid"; return 1; }
  wait "$unit_pid"
}
# flash LIMIT-SECONDS [OPTIONS]: kelvox-flash in the foreground; status in $flash_status.
flash() {
  limit=$1
  shift
  timeout "$limit" kelvox-flash "$@" >"$log" 2>&1
  flash_status=$?
}
# window LIMIT-SECONDS FIRMWARE [USER]: the updater window, worked by its
# driver, in the foreground; status in $window_status.
window() {
  if [ -n "${3:-}" ]; then
    su -s /bin/sh "$3" -c "QT_QPA_PLATFORM=offscreen HOME=/tmp timeout $1 /opt/kelvox/bin/kelvox-guest-window $2" >"$log" 2>&1
  else
    QT_QPA_PLATFORM=offscreen HOME=/tmp timeout "$1" kelvox-guest-window "$2" >"$log" 2>&1
  fi
  window_status=$?
}
said() { grep -qF "$1" "$log"; }
not_said() { ! grep -qF "$1" "$log"; }
# failed_with STATUS TEXT: kelvox-flash ended with this status, said this, and claimed no success.
failed_with() { [ "$flash_status" -eq "$1" ] && said "$2" && not_said "Update Success"; }

writing_or_ended() { said "Write Flash..." || ended "$1"; }
# A killed gadget unit stays plugged in; take it out as unplugging would.
unplug_stale_gadget() {
  for g in /sys/kernel/config/usb_gadget/*/; do
    [ -d "$g" ] || continue
    echo "" >"$g/UDC" 2>/dev/null
    for c in "$g"configs/*/; do
      [ -d "$c" ] || continue
      find "$c" -maxdepth 1 -type l -exec rm {} \;
      for s in "$c"strings/*/; do [ -d "$s" ] && rmdir "$s"; done
      rmdir "$c"
    done
    for f in "$g"functions/*/ "$g"strings/*/; do [ -d "$f" ] && rmdir "$f"; done
    rmdir "$g"
  done
}

# interrupt_write FRONT SIGNAL WHAT: the unit gets SIGNAL while kelvox-flash
# writes a large file into it; the tool must notice and say so, and must not
# claim success or hang.
interrupt_write() {
  name="$1: unit $3 while writing: \"No Response from the device. Operation failed\""
  if ! start_unit "$1"; then
    cp /tmp/unit.log "$log"
    fail "$name" "the unit did not start"
    stop_unit KILL
    unplug_stale_gadget
    return
  fi
  timeout 120 kelvox-flash --firmware "$fw/long.hex" >"$log" 2>&1 &
  flash_pid=$!
  if wait_for 600 writing_or_ended "$flash_pid"; then
    sleep 0.5
    alive "$flash_pid" && kill "-$2" "$unit_pid"
  fi
  stopped=$(centiseconds)
  wait "$flash_pid"
  flash_status=$?
  took=$(($(centiseconds) - stopped))
  note "$1: kelvox-flash gave up $((took / 100)).$(printf %02d $((took % 100))) s after the unit was $3"
  stop_unit KILL
  unplug_stale_gadget
  check "$name" "status $flash_status" \
    eval 'said "Write Flash..." && failed_with 74 "No Response from the device. Operation failed"'
  gone=$(centiseconds)
  wait_for 300 no_unit_node
  took=$(($(centiseconds) - gone))
  note "$1: node gone $((took / 100)).$(printf %02d $((took % 100))) s after"
}

# perf_bench FRONT: kelvox-flash and the raw hidraw client in turn on one
# unit, their time per write packet and CPU per update side by side (the 8K
# file beside splits the CPU time). The figures are printed; the step holds
# when every update of both succeeded.
perf_bench() {
  [ -f "$fw/perf.hex" ] || return 0
  name="$1: benchmark against the raw hidraw client: every update ends in \"Update Success\""
  if ! start_unit "$1"; then
    cp /tmp/unit.log "$log"
    fail "$name" "the unit did not start"
    stop_unit KILL
    unplug_stale_gadget
    return
  fi
  kelvox-guest-bench "$1" "$node" "$fw/perf.hex" "$fw/bench.hex" "$(cat "$fw/perf.runs")" \
    /opt/kelvox/bin/kelvox-flash /opt/kelvox/bin/kelvox-raw-hidraw >"$log" 2>&1
  bench_status=$?
  while read -r line; do note "$line ($(cat "$fw/perf.size") of data)"; done <"$log"
  stop_unit TERM
  check "$name" "status $bench_status" [ "$bench_status" -eq 0 ]
}

supported() { [ -c /dev/uhid ] && [ -d /sys/class/udc/dummy_udc.0 ] && [ -d /sys/kernel/config/usb_gadget ]; }
check "uhid, dummy_hcd and the gadget configfs are present" "missing kernel support" supported

flash 60 --firmware "$fw/small.hex"
check "no unit present: \"Device opened failed\" and a failure status" \
  "status $flash_status" failed_with 69 "Device opened failed"
window 60 "$fw/small.hex"
check "window, no unit present: the box \"Device opened failed\" with the cause beneath" \
  "status $window_status" eval '[ "$window_status" -eq 1 ] && said "box: Device opened failed" &&
    said "detail: No unit present" && not_said "Update Success"'

for front in uhid gadget; do
  rm -f /tmp/flash.bin "$log"
  if ! start_unit "$front" --save-flash /tmp/flash.bin; then
    cp /tmp/unit.log "$log"
    fail "$front: the unit appears as a hidraw node" "no node within 15 s"
    stop_unit KILL
    unplug_stale_gadget
    continue
  fi
  pass "$front: the unit appears as $node"

  begin=$(centiseconds)
  flash 300 --firmware "$fw/full.hex"
  took=$(($(centiseconds) - begin))
  check "$front: full update ends in \"Update Success\" with status 0" \
    "status $flash_status" eval '[ "$flash_status" -eq 0 ] && said "Update Success"'
  note "$front: update of a $(wc -c <"$fw/full.hex") byte file ($(cat "$fw/full.size") of data)" \
    "in $((took / 100)).$(printf %02d $((took % 100))) s"

  stop_unit TERM
  unit_status=$?
  cp /tmp/unit.log "$log"
  check "$front: the unit ends on SIGTERM with status 0 and its device goes away" \
    "status $unit_status" eval '[ "$unit_status" -eq 0 ] && wait_for 100 no_unit_node && no_gadget'
  check "$front: the saved flash equals the firmware image" \
    "flash differs" cmp -s /tmp/flash.bin "$fw/full.image"

  if [ "$front" = uhid ]; then
    rm -f /tmp/flash.bin
    if start_unit "$front" --save-flash /tmp/flash.bin; then
      begin=$(centiseconds)
      window 120 "$fw/small.hex"
      took=$(($(centiseconds) - begin))
      note "window: start to verdict with a $(cat "$fw/small.size") file in $((took / 100)).$(printf %02d $((took % 100))) s"
      check "window: full update ends in the box \"Update Success\"" \
        "status $window_status" eval '[ "$window_status" -eq 0 ] && said "log: Verification successfull" &&
          said "box: Update Success"'
      stop_unit TERM
      check "window: the saved flash equals the firmware image" \
        "flash differs" cmp -s /tmp/flash.bin "$fw/small.image"
    else
      fail "window: full update" "the unit did not start"
      stop_unit KILL
    fi
  fi

  perf_bench "$front"
  interrupt_write "$front" KILL "killed"
  # Stopping the gadget unbinds it: the host sees the unit unplugged.
  [ "$front" = gadget ] && interrupt_write "$front" TERM "unplugged"

  # A node the user may not open: found, not opened, and said so.
  if start_unit "$front"; then
    chmod 600 "$node"
    su -s /bin/sh kelvox-user -c "timeout 60 /opt/kelvox/bin/kelvox-flash --firmware $fw/small.hex" >"$log" 2>&1
    flash_status=$?
    check "$front: a node the user cannot open: found, not opened, \"Device opened failed\", the udev hint once" \
      "status $flash_status" eval 'said "found but could not be opened: $node" && failed_with 69 "Device opened failed" &&
        [ "$(grep -c "Install the udev rule" "$log")" -eq 1 ]'
    if [ "$front" = uhid ]; then
      window 60 "$fw/small.hex" kelvox-user
      check "window, a node the user cannot open: the box \"Device opened failed\" names the node and the udev rule" \
        "status $window_status" eval '[ "$window_status" -eq 1 ] && said "box: Device opened failed" &&
          said "detail: Unit found but could not be opened: $node" && said "detail: Install the udev rule"'
    fi
  else
    fail "$front: a node the user cannot open" "the unit did not start"
  fi
  stop_unit TERM
done

# A unit that sends a CRC answer unasked right after its answer to the last
# write packet, so that it reaches the host while the tool builds its CRC
# request. It is never the answer: with a changed flash byte and the file's
# CRC unasked the verdict is "Verification failed" (76), with a sound flash
# and another CRC unasked "Update Success" (0). Repeated, as whether the
# answer lands before the send is the scheduler's and the bus's doing.
# unasked_crc FRONT right|wrong RUNS
unasked_crc() {
  case $2 in
    right) set -- "$1" "$2" "$3" 76 "Verification failed" --corrupt-flash 0x9D000100 ;;
    *) set -- "$1" "$2" "$3" 0 "Update Success" ;;
  esac
  front=$1 variant=$2 runs=$3 expect=$4 verdict=$5
  shift 5
  name="$front: unasked CRC answer ($variant) after the last write, $runs runs: always \"$verdict\""
  if ! start_unit "$front" --unasked-crc "$variant" "$@"; then
    cp /tmp/unit.log "$log"
    fail "$name" "the unit did not start"
    stop_unit KILL
    unplug_stale_gadget
    return
  fi
  false_verdicts=0
  run=0
  while [ "$run" -lt "$runs" ]; do
    run=$((run + 1))
    flash 60 --firmware "$fw/small.hex"
    if [ "$flash_status" -ne "$expect" ] || not_said "$verdict"; then
      false_verdicts=$((false_verdicts + 1))
      note "$front: run $run ended with status $flash_status:"
      sed 's/^/#   /' "$log" | tail -n 4 >>"$results"
    fi
  done
  stop_unit TERM
  unplug_stale_gadget
  note "$front: unasked CRC ($variant): $false_verdicts of $runs runs ended otherwise"
  check "$name" "$false_verdicts of $runs runs ended otherwise" [ "$false_verdicts" -eq 0 ]
}
# A busy loop beside, as on a bench PC that does other work: the tool's
# threads are preempted now and then between a read and a send, which is
# where an answer can slip in ahead of the request.
( while :; do :; done ) &
busy=$!
unasked_crc uhid right 20
unasked_crc uhid wrong 20
unasked_crc gadget right 10
unasked_crc gadget wrong 10
kill "$busy"
wait "$busy" 2>/dev/null

# Ctrl-C while writing, through the kernel: kelvox-flash stops its link, says
# the unit is partly written, records "interrupted" and ends with 130; the unit
# keeps its bootloader and the next run flashes it.
rm -f /tmp/report.jsonl "$log"
if start_unit uhid; then
  kelvox-guest-default-signals kelvox-flash --firmware "$fw/long.hex" --report /tmp/report.jsonl >"$log" 2>&1 &
  flash_pid=$!
  wait_for 600 writing_or_ended "$flash_pid" && sleep 0.3 && kill -INT "$flash_pid"
  wait_for 100 ended "$flash_pid" || kill -KILL "$flash_pid"
  wait "$flash_pid"
  flash_status=$?
  check "uhid: SIGINT while writing: status 130, \"partly written\", the record \"interrupted\"" \
    "status $flash_status" eval '[ "$flash_status" -eq 130 ] && said "partly written" &&
      grep -qF "\"verdict\":\"interrupted\"" /tmp/report.jsonl'
  flash 120 --firmware "$fw/small.hex" --report /tmp/report.jsonl
  check "uhid: the interrupted unit is flashed by the next run, and recorded" \
    "status $flash_status" eval '[ "$flash_status" -eq 0 ] && grep -qF "\"verdict\":\"updated\"" /tmp/report.jsonl'
else
  fail "uhid: SIGINT while writing" "the unit did not start"
fi
stop_unit TERM

# --wait: a unit plugged in 2 s after the tool started is seen from the
# kernel's hotplug events (no udev daemon runs here) and flashed; with none,
# the wait ends with 69 once its limit has passed.
wait_for 300 no_unit_node
begin=$(centiseconds)
flash 30 --wait=2 --firmware "$fw/small.hex"
took=$(($(centiseconds) - begin))
check "--wait=2, no unit plugged in: \"Waiting for a unit...\", then status 69 after 2 s" \
  "status $flash_status after $took cs" eval '[ "$flash_status" -eq 69 ] && [ "$took" -ge 200 ] && [ "$took" -lt 1000 ] &&
    said "Waiting for a unit..." && said "no unit was plugged in within 2 s" && not_said "Open Device..."'
rm -f /tmp/flash.bin
timeout 60 kelvox-flash --wait=20 --firmware "$fw/small.hex" >"$log" 2>&1 &
flash_pid=$!
sleep 2
waited=no
said "Waiting for a unit..." && alive "$flash_pid" && waited=yes
kelvox-virtual-unit --front uhid --save-flash /tmp/flash.bin >/tmp/unit.log 2>&1 &
unit_pid=$!
wait "$flash_pid"
flash_status=$?
stop_unit TERM
check "--wait=20, a uhid unit created 2 s after the tool started: flashed to \"Update Success\"" \
  "status $flash_status, waiting when the unit came: $waited" eval '[ "$waited" = yes ] && [ "$flash_status" -eq 0 ] &&
    [ "$(grep -c "Waiting for a unit" "$log")" -eq 1 ] && said "Update Success"'
check "--wait=20: the saved flash equals the firmware image" "flash differs" cmp -s /tmp/flash.bin "$fw/small.image"

# A bench of four uhid units and the gadget unit at once: listed, chosen by
# serial, node and USB port, each run flashing its unit while the others hear
# no request; with none chosen, refused.
bench_node() { sed -n 's/^virtual Kelvox unit at \(\/dev\/hidraw[0-9]*\)$/\1/p' "/tmp/bench-$1.log"; }
bench_ready() { n=$(bench_node "$1") && [ -n "$n" ] && [ -c "$n" ]; }
bench_uhid_listed() {
  for u in 1 2 3 4; do grep -q "^$(bench_node $u)  port virtual  serial \"BENCH-$u\"" "$log" || return 1; done
}
bench_requests() { sed -n 's/^requests received: \([0-9]*\)$/\1/p' "/tmp/bench-$1.log"; }
bench_pids=""
bench_up=true
wait_for 300 no_unit_node || bench_up=false
for u in 1 2 3 4 G; do
  rm -f "/tmp/bench-$u.bin"
  front=uhid
  [ "$u" = G ] && front=gadget
  kelvox-virtual-unit --front "$front" --serial "BENCH-$u" --save-flash "/tmp/bench-$u.bin" >"/tmp/bench-$u.log" 2>&1 &
  bench_pids="$bench_pids $!"
  wait_for 150 bench_ready "$u" || bench_up=false
done
if $bench_up; then
  flash 60 --list
  gadget_port=$(sed -n 's/^\/dev\/hidraw[0-9]*  port \([0-9][-0-9.]*\)  serial "BENCH-G".*/\1/p' "$log")
  check "bench: --list shows the four uhid units as virtual and the gadget unit with its USB port" \
    "status $flash_status" eval '[ "$flash_status" -eq 0 ] && [ "$(grep -c "serial \"BENCH-" "$log")" -eq 5 ] &&
      bench_uhid_listed &&
      [ -n "$gadget_port" ] && grep -q "^$(bench_node G)  port $gadget_port  serial \"BENCH-G\"  manufacturer \"Kelvox\"" "$log"'
  note "bench: the gadget unit is on USB port ${gadget_port:-?}"
  flash 60 --list --json
  check "bench: --list --json gives one object per unit" "status $flash_status" \
    eval '[ "$flash_status" -eq 0 ] && [ "$(grep -c "{\"node\":" "$log")" -eq 5 ] &&
      said "\"port\":\"$gadget_port\",\"serial\":\"BENCH-G\"" && said "\"port\":null,\"serial\":\"BENCH-1\""'
  flash 60 --firmware "$fw/small.hex"
  check "bench: with five units and none chosen, the tool lists them and refuses" "status $flash_status" \
    eval '[ "$flash_status" -eq 64 ] && said "found 5 units; choose one with --serial TEXT, --port PATH or --device NODE" &&
      not_said "Open Device..."'
  flash 120 --serial BENCH-2 --firmware "$fw/small.hex"
  check "bench: --serial BENCH-2 flashes that unit" "status $flash_status" eval '[ "$flash_status" -eq 0 ] && said "Update Success"'
  flash 120 --device "$(bench_node 3)" --firmware "$fw/bench.hex"
  check "bench: --device $(bench_node 3) flashes that unit" "status $flash_status" eval '[ "$flash_status" -eq 0 ] && said "Update Success"'
  flash 120 --port "${gadget_port:-none}" --firmware "$fw/small.hex"
  check "bench: --port ${gadget_port:-?} flashes the gadget unit" "status $flash_status" \
    eval '[ "$flash_status" -eq 0 ] && said "Update Success"'
else
  fail "bench: five units at once" "not every unit got its node"
fi
for p in $bench_pids; do kill -TERM "$p" 2>/dev/null; done
for p in $bench_pids; do wait_for 100 ended "$p" || kill -KILL "$p"; done
unplug_stale_gadget
if $bench_up; then
  note "bench: requests received: $(for u in 1 2 3 4 G; do printf '%s=%s ' "$u" "$(bench_requests $u)"; done)"
  check "bench: units 1 and 4, never chosen, received no request at all" "they did" \
    eval '[ "$(bench_requests 1)" = 0 ] && [ "$(bench_requests 4)" = 0 ]'
  check "bench: each chosen unit holds its own run's firmware" "a flash differs" \
    eval 'cmp -s /tmp/bench-2.bin "$fw/small.image" && cmp -s /tmp/bench-3.bin "$fw/bench.image" &&
      cmp -s /tmp/bench-G.bin "$fw/small.image"'
fi

# --all over four uhid units at once: two sound, one silent and one killed
# once it writes. The sound two hold the file, the other two carry their own
# verdicts in the table, and the run ends with the most serious status.
all_pids=""
all_up=true
wait_for 300 no_unit_node || all_up=false
for u in 1 2 3 4; do
  rm -f "/tmp/all-$u.bin"
  case $u in 3) fault=--silent ;; 4) fault="--program-time 100" ;; *) fault="" ;; esac
  # shellcheck disable=SC2086 # the fault is two words or none
  kelvox-virtual-unit --serial "ALL-$u" --save-flash "/tmp/all-$u.bin" $fault >"/tmp/bench-A$u.log" 2>&1 &
  all_pids="$all_pids $!"
  all_killed=$!
  wait_for 150 bench_ready "A$u" || all_up=false
done
all_writing() { grep -qF "[$(bench_node A4)] Write Flash..." "$log" || ended "$flash_pid"; }
all_row() { grep -q "^  $(bench_node "A$1")  *ALL-$1  *$2  *[0-9.]* s\$" "$log"; }
if $all_up; then
  timeout 120 kelvox-flash --all --firmware "$fw/small.hex" >"$log" 2>&1 &
  flash_pid=$!
  wait_for 600 all_writing && sleep 0.3 && kill -KILL "$all_killed"
  wait "$flash_pid"
  flash_status=$?
  check "--all over four uhid units, one silent and one gone mid-write: two updated, each failure its own verdict, status 74" \
    "status $flash_status" eval '[ "$flash_status" -eq 74 ] && all_row 1 updated && all_row 2 updated &&
      all_row 3 no-response && all_row 4 "no-response, partly written" && said "2 of 4 units updated"'
else
  fail "--all over four uhid units" "not every unit got its node"
fi
for p in $all_pids; do kill -TERM "$p" 2>/dev/null; done
for p in $all_pids; do wait_for 100 ended "$p" || kill -KILL "$p"; done
$all_up && check "--all: the flash of each sound unit equals the firmware image" "a flash differs" \
  eval 'cmp -s /tmp/all-1.bin "$fw/small.image" && cmp -s /tmp/all-2.bin "$fw/small.image"'

# --continuous: three uhid units plugged in one after another are each flashed
# once, as it comes (the kernel's hotplug events wake the tool); SIGINT ends
# the line with the tally.
line_pids=""
line_ok=true
wait_for 300 no_unit_node || line_ok=false
kelvox-guest-default-signals kelvox-flash --continuous --firmware "$fw/small.hex" >"$log" 2>&1 &
flash_pid=$!
wait_for 100 said "Waiting for a unit..." || line_ok=false
for u in 1 2 3; do
  rm -f "/tmp/line-$u.bin"
  kelvox-virtual-unit --serial "LINE-$u" --save-flash "/tmp/line-$u.bin" >"/tmp/bench-L$u.log" 2>&1 &
  line_pids="$line_pids $!"
  wait_for 600 said "Tally: $u flashed, 0 failed" || line_ok=false
done
kill -INT "$flash_pid"
wait_for 100 ended "$flash_pid" || kill -KILL "$flash_pid"
wait "$flash_pid"
flash_status=$?
check "--continuous: three uhid units plugged in one after another, each flashed once; SIGINT ends it with the tally 3" \
  "status $flash_status" eval '$line_ok && [ "$flash_status" -eq 0 ] && said "Tally: 3 flashed, 0 failed" &&
    [ "$(grep -c "\] verdict: updated$" "$log")" -eq 3 ]'
for p in $line_pids; do kill -TERM "$p" 2>/dev/null; done
for p in $line_pids; do wait_for 100 ended "$p" || kill -KILL "$p"; done
check "--continuous: the flash of each unit equals the firmware image" "a flash differs" \
  eval 'cmp -s /tmp/line-1.bin "$fw/small.image" && cmp -s /tmp/line-2.bin "$fw/small.image" &&
    cmp -s /tmp/line-3.bin "$fw/small.image"'

echo "1..$step" >>"$results"
