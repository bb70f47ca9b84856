#!/usr/bin/env bash
# Installs the Debian package with apt on this machine and checks it as a
# technician would meet it: the installed kelvox-flash, found on PATH, updates
# the virtual unit with the packaged sample firmware; every executable has its
# man page; the udev rule lies where udev reads rules and udev loads it without
# a complaint; the desktop entry and metainfo pass their validators and name
# what the package installs; xdg-mime takes a .hex file for the type the
# entry declares and names the updater to open it; the demo runs from
# /usr/bin without root, and so does the station on virtual units. Then it removes and purges the package and checks
# that none of its files, and none of the folders it made, is left.
#
# Usage: tests/package/run-package-tests.sh PACKAGE.deb   (scripts/package.sh makes it)
# Needs root (it installs into the system) and the package not installed.
set -euo pipefail

deb=$(realpath "$1")
name=$(dpkg-deb --field "$deb" Package)
say() { printf 'package: %s\n' "$*"; }
# dpkg's state of the package: installed, config-files, ...; empty or
# not-installed once dpkg has forgotten it.
state() { dpkg-query -W -f='${db:Status-Status}' "$name" 2>/dev/null || true; }
die() { printf 'package: FAILED: %s\n' "$*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || die "run as root: it installs $name into the system"
case "$(state)" in
  "" | not-installed) ;;
  *) die "$name is already on this machine ($(state)); purge it first" ;;
esac

# The package's paths, as dpkg-deb lists them: "./usr/bin/x" -> "/usr/bin/x".
mapfile -t files < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./|/|; /[^/]$/p')
mapfile -t dirs < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./|/|; s|\(.\)/$|\1|p')
new_dirs=()
for d in "${dirs[@]}"; do
  [ -e "$d" ] || new_dirs+=("$d")
done

purged=false
purge() {
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "$name" >/dev/null
  purged=true
}
trap '$purged || purge' EXIT

say "installing $(basename "$deb")"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >/dev/null
[ "$(state)" = installed ] || die "$name is not installed ($(state))"

# --- the console tool from the system path ------------------------------------
flash=$(command -v kelvox-flash) || die "kelvox-flash is not on PATH"
[ "$flash" = /usr/bin/kelvox-flash ] || die "kelvox-flash found at $flash, not the installed one"
sample=/usr/share/doc/$name/examples/Kelvox_Ver110_Main.hex
[ -f "$sample" ] || die "the sample firmware is not at $sample"
run_dir=$(mktemp -d)
# The runs here keep their history beside them, never the bench's; the
# package's folder for it is there.
export XDG_STATE_HOME=$run_dir/state
[ -d /var/lib/kelvox ] || die "the package made no /var/lib/kelvox for the history"
status=0
(cd "$run_dir" && kelvox-flash --virtual-unit --firmware "$sample") >"$run_dir/out" 2>&1 || status=$?
last=$(tail -n 1 "$run_dir/out")
if [ "$status" -ne 0 ] || [ "$last" != "info: Update Success" ]; then
  die "kelvox-flash --virtual-unit ended with status $status and '$last':$(printf '\n'; cat "$run_dir/out")"
fi
rm -rf "$run_dir"
say "kelvox-flash --virtual-unit from $flash: Update Success"

# --- its bash completion, where bash-completion loads it from ---------------------
completions=$(pkg-config --variable=completionsdir bash-completion 2>/dev/null) ||
  completions=/usr/share/bash-completion/completions
[ -f "$completions/kelvox-flash" ] || die "no bash completion of kelvox-flash in $completions"
bash --norc --noprofile -c 'source "$1" && complete -p kelvox-flash' bash "$completions/kelvox-flash" >/dev/null ||
  die "$completions/kelvox-flash does not register the completion"
say "the bash completion of kelvox-flash is in $completions"

# --- the demo: the window on a virtual unit, from the system path, no root -----
# Under the offscreen platform it runs until its verdict box is answered, so
# a demo still running after a few seconds has opened its window and not
# failed; it runs as nobody, as a technician without root would run it.
demo=$(command -v kelvox-updater-demo) || die "kelvox-updater-demo is not on PATH"
[ "$demo" = /usr/bin/kelvox-updater-demo ] || die "kelvox-updater-demo found at $demo, not the installed one"
demo_dir=$(mktemp -d)
chmod 755 "$demo_dir"
status=0
(cd "$demo_dir" && runuser -u nobody -- env HOME="$demo_dir" XDG_RUNTIME_DIR="$demo_dir" XDG_STATE_HOME="$demo_dir/state" \
  QT_QPA_PLATFORM=offscreen timeout 5 "$demo" --firmware "$sample" --auto-start) >"$demo_dir/out" 2>&1 || status=$?
[ "$status" -eq 124 ] || die "kelvox-updater-demo ended with status $status before its verdict:$(printf '\n'; cat "$demo_dir/out")"
rm -rf "$demo_dir"
say "kelvox-updater-demo from $demo runs as nobody, without a unit"

# --- the station: the line in a window on virtual units, no root --------------
# It runs the line until stopped, each unit flashed by the installed
# kelvox-flash beside it; both virtual units' records are in its report.
station=$(command -v kelvox-station) || die "kelvox-station is not on PATH"
[ "$station" = /usr/bin/kelvox-station ] || die "kelvox-station found at $station, not the installed one"
station_dir=$(mktemp -d)
chmod 777 "$station_dir"
status=0
(cd "$station_dir" && runuser -u nobody -- env HOME="$station_dir" XDG_RUNTIME_DIR="$station_dir" XDG_STATE_HOME="$station_dir/state" \
  QT_QPA_PLATFORM=offscreen timeout 5 "$station" --firmware "$sample" --virtual-units 2 --start \
  --report "$station_dir/shift.jsonl") >"$station_dir/out" 2>&1 || status=$?
[ "$status" -eq 124 ] || die "kelvox-station ended with status $status:$(printf '\n'; cat "$station_dir/out")"
records=$(wc -l <"$station_dir/shift.jsonl" 2>/dev/null || echo 0)
[ "$records" -eq 2 ] || die "kelvox-station wrote $records records for its two virtual units"
rm -rf "$station_dir"
say "kelvox-station from $station flashes two virtual units as nobody"

# --- a man page for every executable ------------------------------------------
for f in "${files[@]}"; do
  case "$f" in
    /usr/bin/*)
      exe=$(basename "$f")
      page=/usr/share/man/man1/$exe.1.gz
      [ -f "$page" ] || die "$exe has no man page at $page"
      zcat "$page" | grep -q "^\\.TH ${exe^^} 1 " || die "$page is not the page of $exe"
      ;;
  esac
done
say "every executable has its man page"

# --- the udev rule ------------------------------------------------------------
rules=()
for f in "${files[@]}"; do
  case "$f" in */udev/rules.d/*.rules) rules+=("$f") ;; esac
done
[ ${#rules[@]} -eq 1 ] || die "expected one udev rule in the package, found ${#rules[@]}"
rule=${rules[0]}
case "$(dirname "$rule")" in
  /etc/udev/rules.d | /run/udev/rules.d | /usr/lib/udev/rules.d | /lib/udev/rules.d) ;;
  *) die "$rule is not in a folder that udev reads rules from" ;;
esac
# udevadm test reads every rules file, as the daemon does, and names each
# fault as FILE:LINE; any device serves.
udev_log=$(udevadm test --action=add /sys/devices/virtual/mem/null 2>&1 || true)
read_rule=$(printf '%s\n' "$udev_log" | sed -n "s|^Reading rules file: \\(.*/$(basename "$rule")\\)$|\\1|p")
if [ -z "$read_rule" ] || [ "$(realpath "$read_rule")" != "$(realpath "$rule")" ]; then
  die "udev does not read $rule"
fi
complaints=$(printf '%s\n' "$udev_log" | grep -F "$(basename "$rule"):" || true)
[ -z "$complaints" ] || die "udev complains about $rule:$(printf '\n%s' "$complaints")"
say "udev reads $rule without a complaint"

# --- the folder of the units' port locks -----------------------------------------
# Made for root and the unit's users alone, as every boot makes it.
lock_dir=/run/kelvox-updater
if command -v systemd-tmpfiles >/dev/null 2>&1; then
  lock_mode=$(stat -c '%a %U %G' "$lock_dir" 2>/dev/null || true)
  [ "$lock_mode" = "2770 root plugdev" ] || die "$lock_dir is '$lock_mode', not 2770 root plugdev"
  say "$lock_dir is made for root and plugdev alone"
fi

# --- the signing keys' folder ------------------------------------------------------
# There, empty and no conffile's: the bench's administrator fills it. The
# installed tool checks the sample against it, unsigned and allowed.
keys_dir=/etc/kelvox/keys.d
[ -d "$keys_dir" ] || die "$keys_dir is missing"
[ -z "$(ls -A "$keys_dir")" ] || die "$keys_dir is not empty"
conffiles=$(dpkg-query --control-show "$name" conffiles 2>/dev/null || true)
[ -z "$conffiles" ] || die "the package owns conffiles: $conffiles"
check=$(kelvox-flash --check /usr/share/doc/kelvox-updater/examples/Kelvox_Ver110_Main.hex) ||
  die "kelvox-flash --check refuses the unsigned sample"
printf '%s\n' "$check" | grep -qx 'Signature: none (unsigned)' || die "--check does not call the sample unsigned"
say "$keys_dir is there, empty, and the sample checks as unsigned"

# --- desktop entries, metainfo and icons --------------------------------------
# One entry and one metainfo for each window: the updater's and the station's.
mapfile -t desktops < <(printf '%s\n' "${files[@]}" | grep '^/usr/share/applications/.*\.desktop$')
mapfile -t metainfos < <(printf '%s\n' "${files[@]}" | grep '^/usr/share/metainfo/.*\.xml$')
[ ${#desktops[@]} -eq 2 ] || die "expected two desktop entries in the package, found ${#desktops[@]}"
[ ${#metainfos[@]} -eq 2 ] || die "expected two metainfo files in the package, found ${#metainfos[@]}"
for desktop in "${desktops[@]}"; do
  desktop-file-validate "$desktop" || die "desktop-file-validate refuses $desktop"
  exec_line=$(sed -n 's/^Exec=//p' "$desktop")
  command -v "${exec_line%% *}" >/dev/null || die "$desktop starts '${exec_line%% *}', which is not on PATH"
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  for size in 48x48/apps/$icon.png 256x256/apps/$icon.png scalable/apps/$icon.svg; do
    [ -f "/usr/share/icons/hicolor/$size" ] || die "the icon $icon is missing as hicolor/$size"
  done
done
for metainfo in "${metainfos[@]}"; do
  appstreamcli validate --no-net "$metainfo" >/dev/null || {
    appstreamcli validate --no-net "$metainfo" || true
    die "appstreamcli refuses $metainfo"
  }
  id=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$metainfo")
  [ -f "/usr/share/applications/$id" ] || die "$metainfo launches $id, which is not installed"
done
say "$(printf '%s ' "${desktops[@]##*/}" "${metainfos[@]##*/}")pass their validators; Exec and Icon are installed"

# --- Open With: the firmware file's type, and the updater as its default ------
# dpkg's triggers have updated the MIME and desktop databases by now.
desktop=/usr/share/applications/com.kelvox.Updater.desktop
mime_type=$(sed -n 's/^MimeType=\([^;]*\);.*/\1/p' "$desktop")
[ -n "$mime_type" ] || die "$(basename "$desktop") declares no MimeType"
hex_dir=$(mktemp -d)
cp "$sample" "$hex_dir/firmware.hex"
filetype=$(xdg-mime query filetype "$hex_dir/firmware.hex")
rm -rf "$hex_dir"
[ "$filetype" = "$mime_type" ] || die "xdg-mime takes a .hex file for '$filetype', not $mime_type"
default=$(xdg-mime query default "$mime_type")
[ "$default" = "$(basename "$desktop")" ] || die "xdg-mime names '$default' to open $mime_type, not $(basename "$desktop")"
say "a .hex file is $mime_type, which $default opens"

# --- removal and purge --------------------------------------------------------
# The package has no configuration files, so removing it must already take
# every file away; the purge then makes dpkg forget it.
check_nothing_left() {
  local left=() f
  for f in "${files[@]}" "${new_dirs[@]}"; do
    if [ -e "$f" ] || [ -L "$f" ]; then left+=("$f"); fi
  done
  [ ${#left[@]} -eq 0 ] || die "left after the $1:$(printf '\n  %s' "${left[@]}")"
}
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq "$name" >/dev/null
check_nothing_left removal
purge
case "$(state)" in
  "" | not-installed) ;;
  *) die "dpkg still holds $name after the purge ($(state))" ;;
esac
check_nothing_left purge
[ ! -e "$lock_dir" ] || die "$lock_dir is left after the purge"
say "removed and purged: none of its ${#files[@]} files and ${#new_dirs[@]} new folders is left"
