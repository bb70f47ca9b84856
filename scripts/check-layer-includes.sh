#!/usr/bin/env bash
# Fails when a layer includes a header from a layer above it. Each line below
# names a layer and what its files may include: a folder, or one header of a
# folder it may not otherwise use. An include without a folder is one beside
# the file; system headers do not count. tests/ and bench/ may use any layer,
# and no layer may use them.
# Usage: check-layer-includes.sh [source root]
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root"

# The link posts to the window through the window handle alone; the rest of
# the dialog layer stays above it.
layers='
version:  version
protocol: protocol
clock:    clock
cli:      cli version
signature: signature
files:    files
firmware: firmware protocol signature files
hid:      hid
ui:       ui
emulator: emulator protocol hid clock
link:     link protocol firmware signature hid clock ui/window_handle.h
app:      app link firmware signature files hid protocol clock ui emulator cli version
line:     line app link firmware signature files hid protocol clock ui emulator cli version
tools:    tools line app link firmware signature files hid protocol clock ui emulator cli version'

status=0
while read -r layer allowed; do
  [ -n "$layer" ] || continue
  layer=${layer%:}
  [ -d "$layer" ] || { echo "$layer/: no such layer folder" >&2; exit 2; }
  while IFS= read -r hit; do
    # hit is file:line:text; the included path is between the quotes or brackets.
    [[ $hit =~ ^[^:]*:[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*[\<\"]([^\>\"]*) ]] || continue
    included=${BASH_REMATCH[1]}
    case $included in
      */*) folder=${included%%/*} ;;
      *) continue ;;
    esac
    # Only folders of this tree (and ..) count; <sys/stat.h> and the like do not.
    [ -d "$folder" ] || continue
    if [[ " $allowed " != *" $folder "* && " $allowed " != *" $included "* ]]; then
      echo "$hit: $layer/ may include only from: $allowed" >&2
      status=1
    fi
  done < <(grep -rnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "$layer" || true)
done <<< "$layers"
exit $status
