#!/usr/bin/env bash
# Runs the console updater and the two windows against the virtual unit
# through a real Linux HID stack: boots the Debian kernel under QEMU with a
# small initramfs that holds busybox, the HID and USB-gadget modules, our
# executables and their shared libraries (for the window: Qt, its offscreen
# platform plugin and one font; the journal's tools where this machine has
# them), runs the scenarios of guest-scenarios.sh inside it (uhid front,
# then the USB gadget front on dummy_hcd, then the plant's journal) and
# fails when any step fails.
#
# Usage: tests/guest/run-guest-tests.sh [BUILD_DIR]   (default: build)
# Needs the packages of scripts/setup.sh and a configured build directory;
# no network. KELVOX_GUEST_ACCEPTANCE=1 runs the unasked CRC answer's cases
# on one loaded CPU at their acceptance counts (a few minutes more under
# emulation) in place of the CI subset. KELVOX_GUEST_TIMEOUT (seconds,
# default 600, 1200 with the acceptance counts) bounds the guest;
# KELVOX_GUEST_FIRMWARE_SIZE (default 256K) is the size of the full update;
# KELVOX_GUEST_BENCH_SIZE (default 64K) and KELVOX_GUEST_BENCH_RUNS (default 3)
# those of the benchmark against the raw hidraw client (with the benchmarks
# built; its figures are printed, never a step's verdict).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
acceptance=${KELVOX_GUEST_ACCEPTANCE:-0}
[ "$acceptance" = 1 ] && timeout_s=${KELVOX_GUEST_TIMEOUT:-1200} || timeout_s=${KELVOX_GUEST_TIMEOUT:-600}
firmware_size=${KELVOX_GUEST_FIRMWARE_SIZE:-256K}
bench_size=${KELVOX_GUEST_BENCH_SIZE:-64K}
bench_runs=${KELVOX_GUEST_BENCH_RUNS:-3}
work="$build/guest"
tools=(kelvox-virtual-unit kelvox-flash kelvox-hexgen kelvox-guest-window kelvox-guest-station kelvox-guest-default-signals)
bench_tools=()
grep -q '^KELVOX_BUILD_BENCH:BOOL=ON$' "$build/CMakeCache.txt" && bench_tools=(kelvox-raw-hidraw kelvox-guest-bench)
tools+=("${bench_tools[@]}")

say() { printf 'guest: %s\n' "$*"; }
die() { printf 'guest: %s\n' "$*" >&2; exit 1; }

for cmd in qemu-system-x86_64 busybox cpio ldd; do
  command -v "$cmd" >/dev/null || die "$cmd is missing; run scripts/setup.sh"
done

# The guest runs the Debian kernel package's version, never the host's own.
kernel_version() {
  local v best=""
  for d in /lib/modules/*/; do
    v=$(basename "$d")
    [ -f "/boot/vmlinuz-$v" ] && [ -f "$d/modules.dep" ] || continue
    best=$(printf '%s\n%s\n' "$best" "$v" | sed '/^$/d' | sort -V | tail -n 1)
  done
  [ -n "$best" ] || die "no kernel package with modules found (install linux-image-amd64)"
  printf '%s\n' "$best"
}
kver=${KELVOX_GUEST_KERNEL:-$(kernel_version)}
moddir=/lib/modules/$kver

cmake --build "$build" --target "${tools[@]}" >/dev/null ||
  die "building ${tools[*]} in $build failed"
for t in "${tools[@]}"; do
  [ -x "$build/bin/$t" ] || die "$build/bin/$t was not built"
done

rm -rf "$work"
mkdir -p "$work"
root="$work/root"
mkdir -p "$root"/{bin,dev,proc,sys,tmp,etc,opt/kelvox/bin,opt/kelvox/firmware,opt/kelvox/modules}

# --- kernel: the uncompressed image boots about 4 s sooner under emulation;
# without xz the compressed one boots as it is.
kernel="/boot/vmlinuz-$kver"
extract_vmlinux() {
  local offset
  command -v xz >/dev/null || return 1
  offset=$(LC_ALL=C grep -abo -m 1 $'\xfd7zXZ\x00' "$kernel" | awk -F: 'NR == 1 { print $1 }')
  [ -n "$offset" ] || return 1
  tail -c +$((offset + 1)) "$kernel" >"$work/vmlinux.xz"
  xz -dc --single-stream "$work/vmlinux.xz" >"$work/vmlinux" 2>/dev/null || return 1
  rm -f "$work/vmlinux.xz"
  [ "$(head -c 4 "$work/vmlinux" | od -An -tx1 | tr -d ' ')" = 7f454c46 ]
}
if extract_vmlinux; then
  kernel="$work/vmlinux"
else
  rm -f "$work/vmlinux" "$work/vmlinux.xz"
fi

# --- modules: each wanted module with what modules.dep says it needs, listed
# in load order (the dependencies of a line are given last-loaded first).
wanted_modules=(configfs uhid hid hid-generic usbhid libcomposite usb_f_hid udc-core dummy_hcd)
declare -A copied=()
module_path() {
  local name=${1//-/_} line
  line=$(awk -v n="$name" -F: '{ b = $1; sub(".*/", "", b); sub("\\.ko(\\.[a-z]+)?$", "", b);
                                gsub("-", "_", b); if (b == n) { print; exit } }' "$moddir/modules.dep")
  printf '%s\n' "$line"
}
: >"$root/opt/kelvox/modules/load-order"
add_module() {
  local line deps=() i
  line=$(module_path "$1")
  if [ -z "$line" ]; then
    grep -q "/${1//-/[-_]}\.ko" "$moddir/modules.builtin" 2>/dev/null && return 0
    die "module $1 is neither in modules.dep nor built in for $kver"
  fi
  read -r -a deps <<<"${line#*:}"
  for ((i = ${#deps[@]} - 1; i >= 0; i--)); do add_file "${deps[i]}"; done
  add_file "${line%%:*}"
}
add_file() {
  local rel=$1 base
  [ -n "${copied[$rel]:-}" ] && return 0
  copied[$rel]=1
  base=$(basename "$rel")
  case "$base" in
    *.ko) cp "$moddir/$rel" "$root/opt/kelvox/modules/" ;;
    *.ko.xz) xz -dc "$moddir/$rel" >"$root/opt/kelvox/modules/${base%.xz}"; base=${base%.xz} ;;
    *.ko.zst) zstd -qdc "$moddir/$rel" >"$root/opt/kelvox/modules/${base%.zst}"; base=${base%.zst} ;;
    *) die "unknown module format: $rel" ;;
  esac
  printf '%s\n' "$base" >>"$root/opt/kelvox/modules/load-order"
}
for m in "${wanted_modules[@]}"; do add_module "$m"; done

# --- executables with their shared libraries and the dynamic loader, each at
# the path the loader looks for it (a static busybox needs none).
copy_with_libraries() { # EXECUTABLE DIRECTORY
  local lib
  cp "$1" "$root$2/"
  for lib in $(ldd "$1" 2>/dev/null | awk '/=> \// { print $3 } /^\t\// { print $1 }'); do
    mkdir -p "$root$(dirname "$lib")"
    [ -e "$root$lib" ] || cp -L "$lib" "$root$lib"
  done
}
for t in kelvox-virtual-unit kelvox-flash kelvox-guest-window kelvox-guest-station kelvox-guest-default-signals "${bench_tools[@]}"; do
  copy_with_libraries "$build/bin/$t" /opt/kelvox/bin
done
copy_with_libraries "$(command -v busybox)" /bin

# --- the window's Qt platform: the offscreen plugin where Qt looks for it,
# and the dialog font with fontconfig's setup to find it.
qt_plugin=$(find /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms -name libqoffscreen.so | head -n 1)
[ -n "$qt_plugin" ] || die "Qt's offscreen platform plugin is missing (qt6-base-dev)"
mkdir -p "$root$(dirname "$qt_plugin")"
copy_with_libraries "$qt_plugin" "$(dirname "$qt_plugin")"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
[ -f "$font" ] || die "$font is missing (fonts-dejavu-core)"
mkdir -p "$root$(dirname "$font")" "$root/etc"
cp "$font" "$root$font"
cp -r /etc/fonts "$root/etc/"

# --- firmware: generated here, each with the image a unit's flash must hold
# once the file is written into it. The file for the kill step is large so
# that the write is surely still going when the unit is killed.
fwdir="$root/opt/kelvox/firmware"
make_firmware() { # NAME SIZE
  "$build/bin/kelvox-hexgen" --size "$2" --seed 8 --out "$fwdir/$1.hex" --image "$fwdir/$1.image" >/dev/null ||
    die "kelvox-hexgen could not make the $2 firmware"
  printf '%s\n' "$2" >"$fwdir/$1.size"
}
make_firmware small 16K
make_firmware full "$firmware_size"
make_firmware long 2M
make_firmware bench 8K
if [ "${#bench_tools[@]}" -gt 0 ]; then
  make_firmware perf "$bench_size"
  rm "$fwdir/perf.image"
  printf '%s\n' "$bench_runs" >"$fwdir/perf.runs"
fi
rm "$fwdir/long.image"
vendor=$(sed -n 's/^KELVOX_USB_VENDOR_ID:[A-Z]*=//p' "$build/CMakeCache.txt")
product=$(sed -n 's/^KELVOX_USB_PRODUCT_ID:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$vendor" ] && [ -n "$product" ] || die "no USB identifiers in $build/CMakeCache.txt"
printf 'VENDOR_HEX=%08X\nPRODUCT_HEX=%08X\n' "$((vendor))" "$((product))" >"$root/opt/kelvox/ids"
printf 'ACCEPTANCE=%s\n' "$([ "$acceptance" = 1 ] && echo 1 || echo 0)" >"$root/opt/kelvox/settings"

# --- the journal's tools for the plant's journal script, where this machine
# has them (without, the guest's step says so and skips), with what the
# script runs beside them: bash and util-linux's unshare, mount and
# hostname. libsystemd, which kelvox-flash loads only to send an entry, is
# no library ldd names.
journal_tools=(/lib/systemd/systemd-journald /lib/systemd/systemd-journal-remote /lib/systemd/systemd-journal-upload
  /usr/bin/journalctl /usr/bin/bash /usr/bin/unshare /usr/bin/mount /usr/bin/hostname)
libsystemd=$(/sbin/ldconfig -p | sed -n 's/^[[:space:]]*libsystemd\.so\.0 (libc6,x86-64) => //p' | head -n 1)
for t in "${journal_tools[@]}" "$libsystemd"; do
  [ -n "$t" ] && [ -e "$t" ] || continue
  mkdir -p "$root$(dirname "$t")"
  copy_with_libraries "$t" "$(dirname "$t")"
done
printf '%s\n' "$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')" >"$root/etc/machine-id"
cp "$repo/tests/history/journal_plant_test.sh" "$root/opt/kelvox/journal-plant.sh"
cp "$here/guest-journal-record.sh" "$root/opt/kelvox/journal-record.sh"
cp "$here/guest-journal.sh" "$root/opt/kelvox/journal.sh"

cp "$here/guest-init.sh" "$root/init"
cp "$here/guest-scenarios.sh" "$root/opt/kelvox/scenarios.sh"
chmod 755 "$root/init"
printf 'root:x:0:0:root:/:/bin/sh\nkelvox-user:x:1000:1000::/tmp:/bin/sh\n' >"$root/etc/passwd"
printf 'root:x:0:\nkelvox-user:x:1000:\n' >"$root/etc/group"
(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) >"$work/initramfs.cpio"

# --- boot. KVM only where a real KVM module is loaded; a paravirtual /dev/kvm
# hangs the guest, so otherwise software emulation.
accel=(-accel tcg)
if grep -qE '^kvm_(intel|amd) ' /proc/modules 2>/dev/null && [ -w /dev/kvm ]; then
  accel=(-accel kvm -cpu host)
fi
results="$work/results.txt"
console="$work/console.log"
: >"$results"
say "kernel $kver ($(basename "$kernel")), ${accel[1]}, log in $console"
start=$(date +%s)
set +e
timeout --foreground -k 10 "$timeout_s" qemu-system-x86_64 \
  -machine q35 "${accel[@]}" -smp 2 -m 768 \
  -nographic -no-reboot -nic none -monitor none \
  -kernel "$kernel" -initrd "$work/initramfs.cpio" \
  -append "console=ttyS0 loglevel=4 panic=-1 oops=panic" \
  -serial "file:$console" -serial "file:$results" </dev/null >"$work/qemu.log" 2>&1
qemu_status=$?
set -e
elapsed=$(($(date +%s) - start))

# --- verdict from the results channel only.
sed 's/\r$//' "$results" | sed -n '/^\(ok\|not ok\|#\|1\.\.\)/p'
failed=0
if [ "$qemu_status" -eq 124 ] || [ "$qemu_status" -eq 137 ]; then
  say "the guest did not finish within ${timeout_s}s"
  failed=1
elif [ "$qemu_status" -ne 0 ]; then
  say "qemu ended with status $qemu_status:"
  sed 's/^/  /' "$work/qemu.log" >&2
  failed=1
fi
grep -q '^not ok' "$results" && failed=1
planned=$(sed -n 's/^1\.\.\([0-9]*\).*/\1/p' "$results" | tail -n 1)
passed=$(grep -c '^ok' "$results" || true)
if [ -z "$planned" ]; then
  say "the guest never reported its end"
  failed=1
elif [ "$passed" -ne "$planned" ]; then
  say "$passed of $planned steps passed"
  failed=1
fi
if [ "$failed" -ne 0 ]; then
  say "FAILED after ${elapsed}s; the guest console's last lines:"
  tail -n 40 "$console" | sed 's/^/  /' >&2
  exit 1
fi
say "all $passed steps passed in ${elapsed}s"
