#!/bin/sh
# The steps run inside the guest, for each front of the virtual unit: a full
# update through the hidraw node, the benchmark against the raw hidraw client,
# then the failures that only a real kernel shows; over uhid the updater
# window and the station window (offscreen) as well. Each step reports
# "ok N - name" or "not ok N - name" with the evidence as "#" lines on the
# results port; "1..N" at the end means the run got through.
#
# The unasked CRC answer on one loaded CPU runs a CI subset (24 flip and 24
# mirror runs over uhid, 12 and 12 over the gadget, 8 split-frame runs on
# each front); with KELVOX_GUEST_ACCEPTANCE=1 given to run-guest-tests.sh,
# the acceptance counts: 100 and 100 over uhid, 40 and 40 over the gadget,
# 20 split-frame runs on each front. Each case prints its false successes
# and false "Verification failed".
# Usage: guest-scenarios.sh RESULTS_DEVICE
results=$1
fw=/opt/kelvox/firmware
. /opt/kelvox/ids # VENDOR_HEX and PRODUCT_HEX, eight hex digits as sysfs has them
. /opt/kelvox/settings # ACCEPTANCE: 1 for the acceptance counts
pin="" # a command the unit and kelvox-flash run under (taskset)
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
seconds_of() { printf '%d.%02d' $(($1 / 100)) $(($1 % 100)); } # centiseconds as seconds

# The hidraw node of the unit, found by its identifiers as the tool finds it.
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
  # shellcheck disable=SC2086 # the pin is words or none
  $pin kelvox-virtual-unit --front "$front" "$@" >/tmp/unit.log 2>&1 &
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
  # shellcheck disable=SC2086 # the pin is words or none
  timeout "$limit" $pin kelvox-flash "$@" >"$log" 2>&1
  flash_status=$?
}
# window LIMIT-SECONDS FIRMWARE [USER]: the updater window, worked by its
# driver, in the foreground; status in $window_status.
window() {
  if [ -n "${3:-}" ]; then
    su -s /bin/sh "$3" -c "QT_QPA_PLATFORM=offscreen HOME=/tmp XDG_STATE_HOME=/tmp/state-$3 timeout $1 /opt/kelvox/bin/kelvox-guest-window $2" >"$log" 2>&1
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

# interrupt_write FRONT SIGNAL WHAT STATUS: the unit gets SIGNAL while
# kelvox-flash writes a large file into it; the tool must notice and say so,
# ending with STATUS (72 where the unit's node went: it was unplugged; 74
# where it stays, silent), and must not claim success or hang.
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
  want_status=$4
  check "$name, status $want_status" "status $flash_status" \
    eval 'said "Write Flash..." && failed_with "$want_status" "No Response from the device. Operation failed" &&
      { [ "$want_status" != 72 ] || said "was unplugged during its update"; }'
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
  # A killed uhid unit takes its device with it; a killed gadget stays bound.
  if [ "$front" = gadget ]; then interrupt_write "$front" KILL "killed" 74; else interrupt_write "$front" KILL "killed" 72; fi
  # Stopping the gadget unbinds it: the host sees the unit unplugged.
  [ "$front" = gadget ] && interrupt_write "$front" TERM "unplugged" 72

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

# The same on one CPU with a busy loop beside: the second CPU taken offline
# (else the unit, the tool and the loop pinned to the first), so that the
# unit, the tool and the kernel's HID work all wait for one another. Flip: a
# changed flash byte and the file's CRC unasked, always "Verification
# failed"; mirror: a sound flash and another CRC unasked, always "Update
# Success". The unasked answer leaves at a delay stepped over 0-8 ms after
# the last write answer, run by run, so that it lands before the CRC
# request, while the unit computes its answer (1 ms), or after it; or its
# frame is split: a report that ends in SOH after the last write answer and
# the rest as the unit takes the CRC request (split), or the rest alone
# (rest). Each verdict rests on at least two CRC requests in the unit's log.
# unasked_sweep FRONT flip|mirror RUNS [whole|split|rest]
crc_requests() { grep -c ' crc$' /tmp/unit.req 2>/dev/null || true; }
unasked_sweep() {
  front=$1 kind=$2 runs=$3 frame=${4:-whole}
  case $kind in
    flip) value=right expect=76 verdict="Verification failed" ;;
    *) value=wrong expect=0 verdict="Update Success" ;;
  esac
  delays=0
  if [ "$frame" = whole ]; then
    delays=0 i=1
    while [ "$i" -lt "$runs" ]; do
      delays="$delays,$(((8000 * i + (runs - 1) / 2) / (runs - 1)))"
      i=$((i + 1))
    done
    what="delays 0-8 ms"
  else
    what="$frame frame"
  fi
  name="$front, one loaded CPU: unasked CRC answer ($kind, $what), $runs runs: always \"$verdict\", each on two CRC requests or more"
  rm -f /tmp/unit.req
  set -- --unasked-crc "$value" --unasked-crc-delay "$delays" --unasked-crc-frame "$frame" --crc-time 1 \
    --request-log /tmp/unit.req
  [ "$kind" = flip ] && set -- "$@" --corrupt-flash 0x9D000100
  if ! start_unit "$front" "$@"; then
    cp /tmp/unit.log "$log"
    fail "$name" "the unit did not start"
    stop_unit KILL
    unplug_stale_gadget
    return
  fi
  sweep_start=$(centiseconds)
  false_success=0 false_failure=0 other=0 one_crc=0 asked_counts="" wrong_delays=""
  run=0
  while [ "$run" -lt "$runs" ]; do
    run=$((run + 1))
    before=$(crc_requests)
    flash 60 --firmware "$fw/small.hex"
    asked=$(($(crc_requests) - before))
    asked_counts="$asked_counts $asked"
    delay=$(echo "$delays" | cut -d, -f"$(((run - 1) % $(echo "$delays" | tr , '\n' | wc -l) + 1))")
    wrong=""
    case $flash_status in
      0 | 76)
        if [ "$flash_status" -ne "$expect" ]; then
          wrong="a false verdict"
          [ "$flash_status" -eq 0 ] && false_success=$((false_success + 1)) || false_failure=$((false_failure + 1))
        elif not_said "$verdict"; then
          wrong="not said" other=$((other + 1))
        elif [ "$asked" -lt 2 ]; then
          wrong="the verdict on $asked CRC request" one_crc=$((one_crc + 1))
        fi
        ;;
      *) wrong="another ending" other=$((other + 1)) ;;
    esac
    if [ -n "$wrong" ]; then
      [ "$wrong" = "a false verdict" ] && [ "$frame" = whole ] && wrong_delays="$wrong_delays $delay"
      note "$front: $kind run $run (delay $delay us, $frame): status $flash_status, $asked CRC requests: $wrong"
      [ "$wrong" = "the verdict on $asked CRC request" ] || sed 's/^/#   /' "$log" | tail -n 3 >>"$results"
    fi
  done
  stop_unit TERM
  unplug_stale_gadget
  note "$front: unasked CRC ($kind, $what): $runs runs in $(seconds_of $(($(centiseconds) - sweep_start))) s:" \
    "$false_success false successes," \
    "$false_failure false \"Verification failed\", $other other endings, $one_crc verdicts on one CRC request;" \
    "CRC requests per run:$(echo "$asked_counts" | tr ' ' '\n' | sed '/^$/d' | sort -n | uniq -c |
      awk '{ printf " %s x%s", $2, $1 }')${wrong_delays:+; false verdicts at delays (us):$wrong_delays}"
  check "$name" "$false_success false successes, $false_failure false failures, $other other endings, $one_crc on one CRC request" \
    [ $((false_success + false_failure + other + one_crc)) -eq 0 ]
}
if [ "$ACCEPTANCE" = 1 ]; then
  sweep_uhid=100 sweep_gadget=40 split_runs=5
else
  sweep_uhid=24 sweep_gadget=12 split_runs=2
fi
sweep_begin=$(centiseconds)
one_cpu="unit, tool and busy loop pinned to CPU 0"
if echo 0 >/sys/devices/system/cpu/cpu1/online 2>/dev/null; then
  one_cpu="CPU 1 offline"
fi
pin="taskset -c 0"
# shellcheck disable=SC2086 # the pin is words or none
$pin sh -c 'while :; do :; done' &
busy=$!
note "unasked CRC on one CPU: $one_cpu, $(grep -c '^processor' /proc/cpuinfo) CPUs online"
for front in uhid gadget; do
  [ "$front" = uhid ] && sweep=$sweep_uhid || sweep=$sweep_gadget
  unasked_sweep "$front" flip "$sweep"
  unasked_sweep "$front" mirror "$sweep"
  for frame in split rest; do
    unasked_sweep "$front" flip "$split_runs" "$frame"
    unasked_sweep "$front" mirror "$split_runs" "$frame"
  done
done
kill "$busy"
wait "$busy" 2>/dev/null
pin=""
[ "$one_cpu" = "CPU 1 offline" ] && echo 1 >/sys/devices/system/cpu/cpu1/online
note "unasked CRC on one CPU: $(seconds_of $(($(centiseconds) - sweep_begin))) s"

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

# --wait with the file renamed over while the tool waits: the pin is checked
# at the load, after the wait, on the bytes it then writes. Pinned to the
# file as it was, the run is refused (65) and the unit hears nothing; with no
# pin, the unit holds the new file and the record names it.
swap_sha=$(sha256sum "$fw/small.hex" | cut -c1-64)
new_sha=$(sha256sum "$fw/bench.hex" | cut -c1-64)
for pinned in yes no; do
  cp "$fw/small.hex" /tmp/swap.hex
  rm -f /tmp/flash.bin /tmp/swap.jsonl /tmp/swap.req
  pin=""
  [ "$pinned" = yes ] && pin="--expect-sha256 $swap_sha"
  waited=no
  wait_for 300 no_unit_node
  # shellcheck disable=SC2086 # the pin: none, or the option and its value
  timeout 60 kelvox-flash --wait=20 $pin --report /tmp/swap.jsonl /tmp/swap.hex >"$log" 2>&1 &
  flash_pid=$!
  wait_for 100 said "Waiting for a unit..." && alive "$flash_pid" && waited=yes
  cp "$fw/bench.hex" /tmp/swap.new && mv /tmp/swap.new /tmp/swap.hex
  kelvox-virtual-unit --front uhid --save-flash /tmp/flash.bin --request-log /tmp/swap.req >/tmp/unit.log 2>&1 &
  unit_pid=$!
  wait "$flash_pid"
  flash_status=$?
  stop_unit TERM
  if [ "$pinned" = yes ]; then
    check "--wait, the file renamed over while waiting, pinned to the first: refused with 65 at the load, nothing sent to the unit, the record file-refused" \
      "status $flash_status, waiting when it was renamed: $waited, $(wc -l </tmp/swap.req 2>/dev/null) requests" \
      eval '[ "$waited" = yes ] && [ "$flash_status" -eq 65 ] && [ ! -s /tmp/swap.req ] && not_said "Open Device..." &&
        said "not the expected $swap_sha" && grep -qF "\"firmware_sha256\":\"$new_sha\"" /tmp/swap.jsonl &&
        grep -qF "\"verdict\":\"file-refused\"" /tmp/swap.jsonl'
  else
    check "--wait, the file renamed over while waiting, no pin: the unit holds the new file and the record names it" \
      "status $flash_status, waiting when it was renamed: $waited" \
      eval '[ "$waited" = yes ] && [ "$flash_status" -eq 0 ] && cmp -s /tmp/flash.bin "$fw/bench.image" &&
        grep -qF "\"firmware_sha256\":\"$new_sha\"" /tmp/swap.jsonl && grep -qF "\"verdict\":\"updated\"" /tmp/swap.jsonl'
  fi
done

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
      all_row 3 no-response && all_row 4 "unplugged, partly written" && said "2 of 4 units updated"'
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

# --continuous with the file replaced after the first unit: the line's
# release is its load at the start. The second unit's run refuses the new
# file (65, its unit hears nothing, its record says so); no unit holds
# anything but the release.
swap_ok=true
swap_pids=""
cp "$fw/small.hex" /tmp/swap.hex
rm -f /tmp/swap.jsonl /tmp/swap-1.* /tmp/swap-2.*
wait_for 300 no_unit_node || swap_ok=false
kelvox-guest-default-signals kelvox-flash --continuous --report /tmp/swap.jsonl /tmp/swap.hex >"$log" 2>&1 &
flash_pid=$!
wait_for 100 said "Waiting for a unit..." || swap_ok=false
for u in 1 2; do
  kelvox-virtual-unit --serial "SWAP-$u" --save-flash "/tmp/swap-$u.bin" --request-log "/tmp/swap-$u.req" \
    >"/tmp/swap-$u.log" 2>&1 &
  swap_pids="$swap_pids $!"
  if [ "$u" -eq 1 ]; then
    wait_for 600 said "Tally: 1 flashed, 0 failed" || swap_ok=false
    cp "$fw/bench.hex" /tmp/swap.new && mv /tmp/swap.new /tmp/swap.hex
  else
    wait_for 600 said "Tally: 1 flashed, 1 failed" || swap_ok=false
  fi
done
kill -INT "$flash_pid"
wait_for 100 ended "$flash_pid" || kill -KILL "$flash_pid"
wait "$flash_pid"
flash_status=$?
for p in $swap_pids; do kill -TERM "$p" 2>/dev/null; done
for p in $swap_pids; do wait_for 100 ended "$p" || kill -KILL "$p"; done
check "--continuous, the file replaced after the first unit: the second refuses it (65, \"the firmware file changed since the line started\"), nothing sent to it; only the release is flashed" \
  "status $flash_status, $(wc -l </tmp/swap-2.req 2>/dev/null) requests to the second" \
  eval '$swap_ok && [ "$flash_status" -eq 65 ] && said "the firmware file changed since the line started" &&
    cmp -s /tmp/swap-1.bin "$fw/small.image" && [ ! -s /tmp/swap-2.req ] &&
    grep -F "\"serial\":\"SWAP-1\"" /tmp/swap.jsonl | grep -qF "\"firmware_sha256\":\"$swap_sha\"" &&
    grep -F "\"serial\":\"SWAP-2\"" /tmp/swap.jsonl | grep -qF "\"verdict\":\"file-refused\""'

# Two tools on one uhid unit: the second finds the unit locked by the first
# (its node) and refuses within 1 s with status 75, before
# it sends anything: the unit counts exactly the requests of one update, as a
# fresh unit flashed alone with the same file and timing does. The first ends
# in "Update Success" with an exact flash.
busy_requests() { sed -n 's/^requests received: \([0-9]*\)$/\1/p' /tmp/unit.log; }
rm -f /tmp/flash.bin /tmp/busy.jsonl /tmp/second.log "$log"
if start_unit uhid --save-flash /tmp/flash.bin --program-time 20; then
  kelvox-flash --firmware "$fw/small.hex" >"$log" 2>&1 &
  flash_pid=$!
  wait_for 600 writing_or_ended "$flash_pid"
  # The refusal is timed to its line: its box comes at the window's first
  # tick, 300 ms in, and the process ends after it.
  begin=$(centiseconds)
  timeout 10 kelvox-flash --firmware "$fw/small.hex" --report /tmp/busy.jsonl >/tmp/second.log 2>&1 &
  second_pid=$!
  wait_for 100 eval 'grep -qF "is being updated by process" /tmp/second.log || ended "$second_pid"'
  took=$(($(centiseconds) - begin))
  wait "$second_pid"
  second_status=$?
  ended_after=$(($(centiseconds) - begin))
  wait_for 600 ended "$flash_pid" || kill -KILL "$flash_pid"
  wait "$flash_pid"
  flash_status=$?
  stop_unit TERM
  shared_requests=$(busy_requests)
  note "two tools on one unit: the second refused after $((took / 100)).$(printf %02d $((took % 100))) s," \
    "ended after $((ended_after / 100)).$(printf %02d $((ended_after % 100))) s"
  first_log=$log
  log=/tmp/second.log # the evidence shown, and what said reads
  check "two tools on one uhid unit: the second refuses within 1 s with status 75, naming the first" \
    "status $second_status after $took cs" eval '[ "$second_status" -eq 75 ] && [ "$took" -lt 100 ] &&
      said "the unit on $node is being updated by process $flash_pid" && said "Device opened failed" &&
      not_said "Connecting Device..." && grep -qF "\"verdict\":\"unit-busy\"" /tmp/busy.jsonl'
  log=$first_log
  check "two tools on one uhid unit: the first ends in \"Update Success\" with the exact flash" \
    "status $flash_status" eval '[ "$flash_status" -eq 0 ] && said "Update Success" &&
      cmp -s /tmp/flash.bin "$fw/small.image"'
  if start_unit uhid --program-time 20; then
    flash 120 --firmware "$fw/small.hex"
    stop_unit TERM
    alone_requests=$(busy_requests)
    note "two tools on one unit: requests received $shared_requests, by a unit flashed alone $alone_requests"
    check "two tools on one uhid unit: the second sent nothing" "$shared_requests requests, $alone_requests alone" \
      eval '[ "$flash_status" -eq 0 ] && [ -n "$shared_requests" ] && [ "$shared_requests" = "$alone_requests" ]'
  else
    fail "two tools on one uhid unit: the second sent nothing" "the unit flashed alone did not start"
    stop_unit KILL
  fi
else
  fail "two tools on one uhid unit" "the unit did not start"
  stop_unit KILL
fi

# ---- Plugs: each plug a uhid unit of its own, named by its serial number, with
# its output, flash, request log and pid under /tmp/plug-NAME.*, so that what
# happened to a plug is read from the unit's side and matched with the tool's
# record by serial. The four blocks below use them.
plug() { # NAME [UNIT OPTIONS]
  p_name=$1
  shift
  rm -f "/tmp/plug-$p_name".*
  kelvox-virtual-unit --serial "$p_name" --save-flash "/tmp/plug-$p_name.bin" \
    --request-log "/tmp/plug-$p_name.req" "$@" >"/tmp/plug-$p_name.log" 2>&1 &
  echo "$!" >"/tmp/plug-$p_name.pid"
  centiseconds >"/tmp/plug-$p_name.in"
}
pull() { # NAME: unplugs it (the unit removes its device on SIGTERM)
  kill -TERM "$(cat "/tmp/plug-$1.pid")" 2>/dev/null
  centiseconds >"/tmp/plug-$1.out"
}
plug_node() { sed -n 's/^virtual Kelvox unit at \(\/dev\/hidraw[0-9]*\)$/\1/p' "/tmp/plug-$1.log"; }
plug_ready() { p_n=$(plug_node "$1") && [ -n "$p_n" ] && [ -c "$p_n" ]; }
plug_ended() { ended "$(cat "/tmp/plug-$1.pid")"; }
# unplug_all NAME...: pulls those still in and waits (5 s at most each) until
# each has saved its flash and ended.
unplug_all() {
  for p in "$@"; do [ -f "/tmp/plug-$p.out" ] || pull "$p"; done
  for p in "$@"; do wait_for 50 plug_ended "$p" || kill -KILL "$(cat "/tmp/plug-$p.pid")" 2>/dev/null; done
}
plug_count() { grep -c " $2\$" "/tmp/plug-$1.req" 2>/dev/null || true; } # NAME COMMAND
plug_held() { echo $(($(cat "/tmp/plug-$1.out") - $(cat "/tmp/plug-$1.in"))); } # centiseconds
plug_flashed() { cmp -s "/tmp/plug-$1.bin" "$fw/small.image"; }
# record_of NAME FILE: the unit's records in a --report file.
record_of() { grep -F "\"serial\":\"$1\"" "$2" 2>/dev/null; }
records_of() { record_of "$1" "$2" | wc -l; }
# clean_runs NAME MOST: the unit's requests, split at each version request,
# are runs one after another: each a version, an erase, at most MOST writes
# and its CRC requests last (asked until two answers agree, at most 4), or
# cut short; never a second erase, nor a request before a run's erase that
# is not its version, nor anything but a CRC request after one. Two tools
# driving the unit at once break this (another run's writes between an erase
# and its CRC requests, or more of them).
clean_runs() {
  awk -v most="$2" '
    $2 == "version" { n = 1; writes = 0; crcs = 0; next }
    { n++ }
    n == 1 || (crcs && $2 != "crc") { bad = 1 }  # before any version, or after a CRC
    $2 == "erase" && n != 2 { bad = 1 }
    $2 != "erase" && n == 2 { bad = 1 }
    $2 == "write" && ++writes > most { bad = 1 }
    $2 == "crc" && ++crcs > 4 { bad = 1 }
    END { exit bad }' "/tmp/plug-$1.req"
}

# A storm on the --continuous line: 10 units, 11 plugs within 16 s, three
# pulled mid-write (their writes slowed to 100 ms a packet), one of them
# plugged in again while another unit is being flashed, and a new unit
# plugged into the node a pulled unit left, after that unit's verdict, while
# others are flashed (the kernel gives a new device the lowest free hidraw
# number, and a node is free once its last reader closes it). Every plug is
# in for at least 2 s: each must be flashed (its flash equal to the file) or,
# when pulled mid-write, reported (a record, a table row, a tally entry), and
# none flashed twice (one erase at most).
# The schedule: TENTHS plug|pull NAME [UNIT OPTIONS], in time order.
storm_schedule='0 plug STORM-01 --program-time 200
3 plug STORM-02
6 plug STORM-03 --program-time 100
12 plug STORM-04
30 pull STORM-03
50 plug STORM-05
56 plug STORM-06 --program-time 100
80 pull STORM-06
85 plug STORM-07 --program-time 100
100 plug STORM-06B
105 plug STORM-08
110 plug STORM-09 --program-time 100
120 plug STORM-10
135 pull STORM-09
145 pull STORM-10
160 pull STORM-01
160 pull STORM-02
160 pull STORM-04
160 pull STORM-05
160 pull STORM-06B
160 pull STORM-07
160 pull STORM-08'
# What each plug must come to: flashed, or reported as pulled mid-write.
storm_expected='STORM-01 flashed
STORM-02 flashed
STORM-03 reported
STORM-04 flashed
STORM-05 flashed
STORM-06 reported
STORM-06B flashed
STORM-07 flashed
STORM-08 flashed
STORM-09 reported
STORM-10 flashed'
storm_plugs=$(echo "$storm_expected" | awk '{ print $1 }')
storm_ok=true
wait_for 300 no_unit_node || storm_ok=false
rm -f /tmp/storm.jsonl
kelvox-guest-default-signals kelvox-flash --continuous --firmware "$fw/small.hex" --report /tmp/storm.jsonl >"$log" 2>&1 &
flash_pid=$!
wait_for 100 said "Waiting for a unit..." || storm_ok=false
storm_start=$(centiseconds)
# In this shell, not a pipe's: the units stay its children.
while read -r at action name options; do
  while [ "$(centiseconds)" -lt $((storm_start + at * 10)) ]; do sleep 0.05; done
  # shellcheck disable=SC2086 # the options are words or none
  "$action" "$name" $options
done <<SCHEDULE
$storm_schedule
SCHEDULE
# The line has done its work once every plug has its record; 10 s at most.
storm_recorded() { [ "$(wc -l </tmp/storm.jsonl)" -ge "$(echo "$storm_plugs" | wc -l)" ]; }
wait_for 100 storm_recorded
kill -INT "$flash_pid"
wait_for 100 ended "$flash_pid" || kill -KILL "$flash_pid"
wait "$flash_pid"
flash_status=$?
# shellcheck disable=SC2086 # one word per plug
unplug_all $storm_plugs
storm_missed=""
for p in $storm_plugs; do
  want=$(echo "$storm_expected" | awk -v p="$p" '$1 == p { print $2 }')
  record=$(record_of "$p" /tmp/storm.jsonl | head -n 1)
  verdict=$(echo "$record" | sed -n 's/.*"verdict":"\([^"]*\)".*/\1/p')
  note "storm: $p on $(plug_node "$p") from $(seconds_of $(($(cat "/tmp/plug-$p.in") - storm_start))) s for" \
    "$(seconds_of "$(plug_held "$p")") s: $(plug_count "$p" version) runs, $(plug_count "$p" erase) erases," \
    "$(plug_count "$p" write) writes; records: $(records_of "$p" /tmp/storm.jsonl) (${verdict:-none})"
  problem=""
  [ "$(plug_held "$p")" -ge 200 ] || problem="in for less than 2 s"
  [ "$(records_of "$p" /tmp/storm.jsonl)" -eq 1 ] || problem="$problem, $(records_of "$p" /tmp/storm.jsonl) records"
  [ "$(plug_count "$p" erase)" -le 1 ] || problem="$problem, erased $(plug_count "$p" erase) times"
  grep -q "^  [^ ]*  *$p  " "$log" || problem="$problem, no table row"
  if [ "$want" = flashed ]; then
    [ "$verdict" = updated ] && plug_flashed "$p" || problem="$problem, not flashed"
  else
    [ -n "$verdict" ] && [ "$verdict" != updated ] || problem="$problem, not reported as a failure"
  fi
  [ -z "$problem" ] || storm_missed="$storm_missed $p:${problem#, }"
done
# The storm's point: the re-plugged unit came while another was still
# flashing, and the new unit took the node of a pulled one.
storm_crc_at() { awk '$2 == "crc" { printf "%d\n", $1 * 100; exit }' "/tmp/plug-$1.req"; }
replugged_while_flashing=no
[ "$(storm_crc_at STORM-07)" -gt "$(cat /tmp/plug-STORM-06B.in)" ] 2>/dev/null && replugged_while_flashing=yes
note "storm: STORM-06B plugged while STORM-07 was being flashed: $replugged_while_flashing;" \
  "STORM-05 took the node of STORM-03: $([ "$(plug_node STORM-05)" = "$(plug_node STORM-03)" ] && echo yes || echo no);" \
  "STORM-06B that of STORM-06: $([ "$(plug_node STORM-06B)" = "$(plug_node STORM-06)" ] && echo yes || echo no)"
check "--continuous, a storm of 10 uhid units in 11 plugs within 16 s, three pulled mid-write, one re-plugged while another is flashed: each plug flashed once or reported" \
  "status $flash_status;${storm_missed:- each plug as it should be}; re-plugged while another was flashed: $replugged_while_flashing" \
  eval '$storm_ok && [ -z "$storm_missed" ] && [ "$replugged_while_flashing" = yes ] &&
    said "Tally: 8 flashed, 0 failed, 3 unplugged"'

# --all --wait: three uhid units plugged in 0.3 s apart are all flashed: the
# tool waits for the first, then until none has arrived for the settle time
# (2 s by default), and says how many it found.
settle_plugs="SETTLE-1 SETTLE-2 SETTLE-3"
settle_ok=true
wait_for 300 no_unit_node || settle_ok=false
timeout 60 kelvox-flash --all --wait=30 --firmware "$fw/small.hex" >"$log" 2>&1 &
flash_pid=$!
wait_for 100 said "Waiting for a unit..." || settle_ok=false
for p in $settle_plugs; do
  plug "$p"
  sleep 0.3
done
wait "$flash_pid"
flash_status=$?
# shellcheck disable=SC2086 # one word per plug
unplug_all $settle_plugs
settle_flashed=0
for p in $settle_plugs; do
  [ "$(plug_count "$p" erase)" -eq 1 ] && plug_flashed "$p" && settle_flashed=$((settle_flashed + 1))
done
check "--all --wait, three uhid units plugged in 0.3 s apart: the run finds 3 and flashes all three" \
  "status $flash_status, $settle_flashed flashed" \
  eval '$settle_ok && [ "$flash_status" -eq 0 ] && [ "$settle_flashed" -eq 3 ] && said "3 of 3 units updated" &&
    grep -qiE "found 3 units|3 units found" "$log"'

# The parent of --all killed (SIGKILL) while its children write three slow
# units, and the tool started again at once over the same units: the killed
# run's children end within 2 s, each with its record, and never drive a unit
# beside the new run: the new run flashes each unit, or refuses it with 75
# ("being updated by process"); no unit's requests show two runs at once. A
# unit flashed alone first gives the writes of one run of the file (and two
# more are allowed for retries; another run's writes are dozens).
orphan_plugs="ORPHAN-1 ORPHAN-2 ORPHAN-3"
orphan_ok=true
wait_for 300 no_unit_node || orphan_ok=false
plug ORPHAN-REF
wait_for 150 plug_ready ORPHAN-REF || orphan_ok=false
flash 60 --firmware "$fw/small.hex"
unplug_all ORPHAN-REF
orphan_writes=$(plug_count ORPHAN-REF write)
[ "$flash_status" -eq 0 ] && [ "$orphan_writes" -gt 0 ] || orphan_ok=false
wait_for 300 no_unit_node || orphan_ok=false
for p in $orphan_plugs; do
  plug "$p" --program-time 100
  wait_for 150 plug_ready "$p" || orphan_ok=false
done
rm -f /tmp/orphan-1.jsonl /tmp/orphan-2.jsonl
kelvox-flash --all --firmware "$fw/small.hex" --report /tmp/orphan-1.jsonl >/tmp/orphan-1.out 2>&1 &
orphan_parent=$!
orphans_writing() { for p in $orphan_plugs; do [ "$(plug_count "$p" write)" -ge 3 ] || return 1; done; }
wait_for 300 orphans_writing || orphan_ok=false
kill -KILL "$orphan_parent"
killed=$(centiseconds)
timeout 60 kelvox-flash --all --firmware "$fw/small.hex" --report /tmp/orphan-2.jsonl >"$log" 2>&1 &
flash_pid=$!
# A kelvox-flash whose parent is gone is taken in by PID 1. One awk reads
# every process's parent and state (a zombie drives nothing); a child runs as
# /proc/self/exe, so it is known by its executable, not its name.
orphans() {
  for o in $(cat /proc/[0-9]*/stat 2>/dev/null | awk '$4 == 1 && $3 != "Z" { print $1 }'); do
    [ "$(readlink "/proc/$o/exe" 2>/dev/null)" = /opt/kelvox/bin/kelvox-flash ] && echo "$o"
  done
}
# Polled against the clock: listing every process is slow under emulation.
orphans_ended=no
while [ "$(centiseconds)" -lt $((killed + 200)) ]; do
  [ -z "$(orphans)" ] && orphans_ended=yes && break
  sleep 0.1
done
note "parent killed: $(orphans | wc -l) of its children still running $(seconds_of $(($(centiseconds) - killed))) s after"
wait "$flash_pid"
flash_status=$?
wait "$orphan_parent" 2>/dev/null
wait_for 100 eval '[ -z "$(orphans)" ]'
# shellcheck disable=SC2086 # one word per plug
unplug_all $orphan_plugs
orphan_wrong=""
for p in $orphan_plugs; do
  again=$(awk -v t="$killed" '$1 * 100 >= t && $2 == "version"' "/tmp/plug-$p.req" | wc -l)
  verdict=$(record_of "$p" /tmp/orphan-2.jsonl | sed -n 's/.*"verdict":"\([^"]*\)".*/\1/p')
  note "parent killed: $p: $(plug_count "$p" version) runs, $(plug_count "$p" erase) erases, $(plug_count "$p" write) writes" \
    "(one run: $orphan_writes); the killed run's records: $(records_of "$p" /tmp/orphan-1.jsonl)," \
    "the new run's: ${verdict:-none}"
  problem=""
  [ "$(records_of "$p" /tmp/orphan-1.jsonl)" -eq 1 ] || problem="the killed run left $(records_of "$p" /tmp/orphan-1.jsonl) records"
  clean_runs "$p" $((orphan_writes + 2)) || problem="$problem, two runs at once"
  if [ "$again" -gt 0 ]; then
    [ "$verdict" = updated ] && plug_flashed "$p" || problem="$problem, the new run did not flash it"
  else
    record_of "$p" /tmp/orphan-2.jsonl | grep -qF '"status":75' || said "is being updated by process" ||
      problem="$problem, neither flashed nor refused"
  fi
  [ -z "$problem" ] || orphan_wrong="$orphan_wrong $p: ${problem#, }"
done
check "--all, its parent killed mid-write and the tool started again at once: the children end within 2 s, each recorded, and no unit is driven by two runs" \
  "children ended within 2 s: $orphans_ended, the new run's status $flash_status;${orphan_wrong:- each unit as it should be}" \
  eval '$orphan_ok && [ "$orphans_ended" = yes ] && [ -z "$orphan_wrong" ] && not_said "Verification failed"'

# --continuous on one socket, plug by plug: three plugs of 0.15 s are each
# counted once (one record each, the tally's sum three); a unit pulled
# mid-write is recorded unplugged with its own status (72), no fault.
replug_ok=true
wait_for 300 no_unit_node || replug_ok=false
rm -f /tmp/replug.jsonl
kelvox-guest-default-signals kelvox-flash --continuous --firmware "$fw/small.hex" --report /tmp/replug.jsonl >"$log" 2>&1 &
flash_pid=$!
wait_for 100 said "Waiting for a unit..." || replug_ok=false
replug_plugs="REPLUG-1 REPLUG-2 REPLUG-3"
for p in $replug_plugs; do
  plug "$p"
  wait_for 50 plug_ready "$p" || replug_ok=false
  sleep 0.15
  pull "$p"
  wait_for 50 plug_ended "$p" || replug_ok=false
  wait_for 300 no_unit_node || replug_ok=false
done
replug_recorded() { [ "$(wc -l </tmp/replug.jsonl 2>/dev/null || echo 0)" -ge 3 ]; }
wait_for 100 replug_recorded
plug PULLED --program-time 100
wait_for 300 eval '[ "$(plug_count PULLED write)" -ge 3 ]' || replug_ok=false
pull PULLED
pulled_recorded() { [ "$(records_of PULLED /tmp/replug.jsonl)" -ge 1 ]; }
wait_for 200 pulled_recorded || replug_ok=false
kill -INT "$flash_pid"
wait_for 100 ended "$flash_pid" || kill -KILL "$flash_pid"
wait "$flash_pid"
flash_status=$?
# shellcheck disable=SC2086 # one word per plug
unplug_all $replug_plugs PULLED
replugs_once() { for p in $replug_plugs; do [ "$(records_of "$p" /tmp/replug.jsonl)" -eq 1 ] || return 1; done; }
replug_counts=""
for p in $replug_plugs; do replug_counts="$replug_counts $p:$(records_of "$p" /tmp/replug.jsonl)"; done
tally_sum=$(sed -n 's/^Tally: \([0-9]*\) flashed, \([0-9]*\) failed\(, \([0-9]*\) unplugged\)\{0,1\}.*/\1 \2 \4/p' "$log" |
  tail -n 1 | awk '{ print $1 + $2 + $3 }')
pulled_record=$(record_of PULLED /tmp/replug.jsonl)
note "re-plugs: records$replug_counts; the tally's sum $tally_sum of 4; the pulled unit: $pulled_record"
check "--continuous, three plugs of 0.15 s on one socket: each counted once; a unit pulled mid-write recorded unplugged (72)" \
  "status $flash_status, records$replug_counts, tally sum $tally_sum" \
  eval '$replug_ok && [ "$tally_sum" = 4 ] && [ "$(wc -l </tmp/replug.jsonl)" -eq 4 ] && replugs_once &&
    echo "$pulled_record" | grep -qF "\"verdict\":\"unplugged\"" && echo "$pulled_record" | grep -qF "\"status\":72" &&
    said "1 unplugged" && not_said "udev rule"'

# --continuous --count 5: units plugged one after another, each pulled after
# its verdict; the line ends by itself after the fifth good one, status 0.
count_ok=true
wait_for 300 no_unit_node || count_ok=false
timeout 120 kelvox-flash --continuous --count 5 --firmware "$fw/small.hex" >"$log" 2>&1 &
flash_pid=$!
wait_for 100 said "Waiting for a unit..." || count_ok=false
count_plugs=""
u=0
while [ "$u" -lt 5 ] && $count_ok; do
  u=$((u + 1))
  count_plugs="$count_plugs COUNT-$u"
  plug "COUNT-$u"
  wait_for 300 said "Tally: $u flashed, 0 failed" || count_ok=false
  pull "COUNT-$u"
done
wait_for 100 ended "$flash_pid" || { kill -KILL "$flash_pid"; count_ok=false; }
wait "$flash_pid"
flash_status=$?
# shellcheck disable=SC2086 # one word per plug
unplug_all $count_plugs
check "--continuous --count 5: the line ends by itself after 5 good units, status 0" "status $flash_status" \
  eval '$count_ok && [ "$flash_status" -eq 0 ] && said "Job: 5 of 5 units updated" && said "5 of 5 units updated"'

# A --continuous bench, printed and not judged by its times (the guest's
# machine is shared and emulated): 16 uhid units plugged in one after
# another, each as the one before has its verdict (as an operator works a
# line with one socket), against the ideal: the same unit's whole update by
# kelvox-flash alone, from its start to its end, and a plug to a waiting
# kelvox-flash --wait, from the plug to its end (3 runs of each).
# Every unit here has a real full-speed unit's timing, the one --usb-timing
# gives the in-process unit: 400 ms to erase, 2 ms to program each write
# packet (uhid has no bus, so no 1 ms frames). A plug's time runs from its
# node's appearing to the tool's verdict, so the harness's own work (the
# unit's process start, the pull) is on neither side. The times are the
# kernel's stamps on the wall clock: a node's creation in devtmpfs; the
# verdict, a file the shell writes as it reads the tally line, which it
# reads as the tool prints it (through a FIFO, no polling); a run's start
# and end, files written just before and after it; the unit's requests from
# its request log, placed on the same clock by the log file's own stamp
# (that of its last request).
line_ok=true
bench_timing="--erase-time 400 --program-time 2"
stamp() { stat -c '%Y %y' "$1" | awk '{ split($3, t, "."); print $1 "." t[2] }'; } # FILE: its mtime, in seconds
# bench_parts NAME BEGIN END: ms from BEGIN to the unit's first request, to
# its last (the CRC), from there to END, and in all.
bench_parts() {
  awk -v b="$2" -v e="$3" -v l="$(stamp "/tmp/plug-$1.req")" '
    NR == 1 { first = $1 } { last = $1 }
    END { f = l - (last - first); printf "%.0f %.0f %.0f %.0f\n", 1000 * (f - b), 1000 * (l - f), 1000 * (e - l), 1000 * (e - b) }' \
    "/tmp/plug-$1.req"
}
# bench_mean COLUMN: the mean of that column of bench_parts lines.
bench_mean() { awk -v c="$1" '{ s += $c; n++ } END { printf "%.0f", n ? s / n : 0 }'; }
: >/tmp/bench-alone
: >/tmp/bench-wait
for r in 1 2 3; do
  wait_for 300 no_unit_node || line_ok=false
  # shellcheck disable=SC2086 # the timing is words
  plug "ALONE-$r" $bench_timing
  wait_for 150 plug_ready "ALONE-$r" || line_ok=false
  : >/tmp/bench-begin
  kelvox-flash --firmware "$fw/small.hex" >"$log" 2>&1 &
  alone_pid=$!
  wait "$alone_pid" || line_ok=false
  : >/tmp/bench-end
  bench_parts "ALONE-$r" "$(stamp /tmp/bench-begin)" "$(stamp /tmp/bench-end)" >>/tmp/bench-alone
  unplug_all "ALONE-$r"
  wait_for 300 no_unit_node || line_ok=false
  kelvox-flash --wait=30 --firmware "$fw/small.hex" >/tmp/plug-alone.log 2>&1 &
  alone_pid=$!
  wait_for 100 grep -qF "Waiting for a unit..." /tmp/plug-alone.log || line_ok=false
  # shellcheck disable=SC2086 # the timing is words
  plug "WAIT-$r" $bench_timing
  wait "$alone_pid" || line_ok=false
  : >/tmp/bench-end
  wait_for 50 plug_ready "WAIT-$r" || line_ok=false
  bench_parts "WAIT-$r" "$(stamp "$(plug_node "WAIT-$r")")" "$(stamp /tmp/bench-end)" >>/tmp/bench-wait
  unplug_all "WAIT-$r"
done
wait_for 300 no_unit_node || line_ok=false
rm -f /tmp/line.fifo
mkfifo /tmp/line.fifo
kelvox-guest-default-signals kelvox-flash --continuous --firmware "$fw/small.hex" >/tmp/line.fifo 2>&1 &
flash_pid=$!
exec 6</tmp/line.fifo
: >"$log"
# line_until TEXT: the line's output into the log as it comes, up to a line
# that holds TEXT; false when none comes within 30 s.
line_until() {
  # shellcheck disable=SC3045 # busybox's read takes -t
  while IFS= read -r -t 30 l <&6; do
    printf '%s\n' "$l" >>"$log"
    case $l in *"$1"*) return 0 ;; esac
  done
  return 1
}
line_until "Waiting for a unit..." || line_ok=false
line_plugs=""
: >/tmp/bench-line
u=0
while [ "$u" -lt 16 ] && $line_ok; do
  u=$((u + 1))
  line_plugs="$line_plugs LINE-$u"
  # shellcheck disable=SC2086 # the timing is words
  plug "LINE-$u" $bench_timing
  line_until "Tally: $u flashed, 0 failed" || { line_ok=false; break; }
  : >"/tmp/plug-LINE-$u.verdict"
  line_node=$(stamp "$(plug_node "LINE-$u")")
  pull "LINE-$u"
  bench_parts "LINE-$u" "$line_node" "$(stamp "/tmp/plug-LINE-$u.verdict")" >>/tmp/bench-line
done
kill -INT "$flash_pid"
cat <&6 >>"$log"
exec 6<&-
wait "$flash_pid"
flash_status=$?
# shellcheck disable=SC2086 # one word per plug
unplug_all $line_plugs
line_ms=$(awk '{ s += $4 } END { print s + 0 }' /tmp/bench-line)
alone_ms=$(bench_mean 4 </tmp/bench-alone)
wait_ms=$(bench_mean 4 </tmp/bench-wait)
note "continuous bench (units of full-speed timing): 16 units, from each one's node to its verdict, in" \
  "$(awk -v t="$line_ms" 'BEGIN { printf "%.2f s: %.0f units/h", t / 1000, t ? 16 * 3600000 / t : 0 }');" \
  "one unit's whole update by kelvox-flash alone in $(awk -v t="$alone_ms" 'BEGIN { printf "%.3f s: %.0f units/h", t / 1000, t ? 3600000 / t : 0 }')" \
  "ideal; the line at $(awk -v l="$line_ms" -v a="$alone_ms" 'BEGIN { printf "%.0f", l ? 100 * 16 * a / l : 0 }') % of it (goal: 95 %);" \
  "one plug alone (kelvox-flash --wait, from its node to its end) in $(awk -v t="$wait_ms" 'BEGIN { printf "%.3f", t / 1000 }') s: the line at" \
  "$(awk -v l="$line_ms" -v a="$wait_ms" 'BEGIN { printf "%.0f", l ? 100 * 16 * a / l : 0 }') % of that"
# Where a run's time goes, on average: before the unit's first request, the
# update up to its CRC, after the CRC.
bench_split() { echo "$(bench_mean 1 <"$1") ms, $(bench_mean 2 <"$1") ms, $(bench_mean 3 <"$1") ms"; }
note "continuous bench, before the first request, to the CRC, after it: the line (from the node to the verdict)" \
  "$(bench_split /tmp/bench-line); alone (from its start to its end) $(bench_split /tmp/bench-alone);" \
  "--wait (from the node to its end) $(bench_split /tmp/bench-wait)"
check "--continuous bench: 16 uhid units plugged in one after another are each flashed once" \
  "status $flash_status" eval '$line_ok && [ "$flash_status" -eq 0 ] && said "Tally: 16 flashed, 0 failed"'
# Its 22 units' flash images (5 MiB each) would fill the guest's memory,
# which holds its files, for the steps after.
rm -f /tmp/plug-ALONE-* /tmp/plug-WAIT-* /tmp/plug-LINE-*

# The station window (offscreen, worked by its driver, which prints each
# verdict a tile comes to and presses Stop after the third) on three uhid
# units plugged one after another, each pulled once its tile shows its
# verdict: each flashed once (one erase, its flash the file's image), its
# tile "Update Success", one record each in the window's report.
station_ok=true
wait_for 300 no_unit_node || station_ok=false
rm -f /tmp/station.jsonl
station_begin=$(centiseconds)
QT_QPA_PLATFORM=offscreen HOME=/tmp timeout 60 kelvox-guest-station 3 --start --firmware "$fw/small.hex" \
  --report /tmp/station.jsonl >"$log" 2>&1 &
station_pid=$!
station_plugs=""
for p in STATION-1 STATION-2 STATION-3; do
  station_plugs="$station_plugs $p"
  plug "$p"
  wait_for 200 said "Serial $p: " || station_ok=false
  pull "$p"
  wait_for 50 plug_ended "$p" || station_ok=false
done
wait_for 100 ended "$station_pid" || { kill -KILL "$station_pid"; station_ok=false; }
wait "$station_pid"
station_status=$?
note "station window: started, 3 units flashed one after another and stopped in $(seconds_of $(($(centiseconds) - station_begin))) s"
# shellcheck disable=SC2086 # one word per plug
unplug_all $station_plugs
station_wrong=""
for p in $station_plugs; do
  problem=""
  said "Serial $p: Update Success (passed)" || problem="its tile did not show \"Update Success\""
  [ "$(plug_count "$p" erase)" -eq 1 ] || problem="$problem, $(plug_count "$p" erase) erases"
  plug_flashed "$p" || problem="$problem, its flash is not the file's image"
  [ "$(records_of "$p" /tmp/station.jsonl)" -eq 1 ] || problem="$problem, $(records_of "$p" /tmp/station.jsonl) records"
  [ -z "$problem" ] || station_wrong="$station_wrong $p: ${problem#, }"
done
check "the station window (offscreen): 3 uhid units plugged one after another are each flashed once, each tile shows \"Update Success\", the report has 3 records, Stop ends the line" \
  "status $station_status, $(wc -l </tmp/station.jsonl 2>/dev/null) records;${station_wrong:- each unit as it should be}" \
  eval '$station_ok && [ "$station_status" -eq 0 ] && [ -z "$station_wrong" ] && [ "$(wc -l </tmp/station.jsonl)" -eq 3 ] && said "Tally: 3 flashed, 0 failed" && said "state: Stopped"'

# The station on one socket with --socket-failures 3: three units whose
# flash is bad fail in a row and the socket is held; a good unit plugged in
# then is not touched until the socket is cleared on its tile, and then is
# flashed.
held_ok=true
wait_for 300 no_unit_node || held_ok=false
rm -f /tmp/held.jsonl /tmp/clear-held
KELVOX_GUEST_CLEAR=/tmp/clear-held QT_QPA_PLATFORM=offscreen HOME=/tmp timeout 90 kelvox-guest-station 4 --start \
  --socket-failures 3 --firmware "$fw/small.hex" --report /tmp/held.jsonl >"$log" 2>&1 &
station_pid=$!
held_plugs=""
for p in HELD-1 HELD-2 HELD-3; do
  held_plugs="$held_plugs $p"
  plug "$p" --corrupt-flash 0x9D000010
  wait_for 300 said "Serial $p: " || held_ok=false
  pull "$p"
  wait_for 50 plug_ended "$p" || held_ok=false
  wait_for 300 no_unit_node || held_ok=false
done
wait_for 50 said "held: " || held_ok=false
held_plugs="$held_plugs HELD-4"
plug HELD-4
wait_for 150 plug_ready HELD-4 || held_ok=false
sleep 2
held_untouched=$(plug_count HELD-4 version)
touch /tmp/clear-held
wait_for 300 said "Serial HELD-4: Update Success" || held_ok=false
pull HELD-4
wait_for 100 ended "$station_pid" || { kill -KILL "$station_pid"; held_ok=false; }
wait "$station_pid"
station_status=$?
# shellcheck disable=SC2086 # one word per plug
unplug_all $held_plugs
note "held socket: requests to the good unit while held: $held_untouched; $(grep -c . /tmp/held.jsonl 2>/dev/null) records"
check "the station, --socket-failures 3: a socket held after 3 failing units leaves the next unit untouched until cleared on its tile, then flashes it" \
  "status $station_status, $held_untouched requests while held" \
  eval '$held_ok && [ "$station_status" -eq 0 ] && [ "$held_untouched" -eq 0 ] && said "cleared: " && plug_flashed HELD-4 &&
    [ "$(wc -l </tmp/held.jsonl)" -eq 4 ]'

. /opt/kelvox/journal.sh

echo "1..$step" >>"$results"
