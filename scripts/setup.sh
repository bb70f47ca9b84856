#!/usr/bin/env bash
# Installs the Debian 12 packages a job needs. Safe to run again: it only
# installs what is missing and prints nothing when everything is present.
# Usage: scripts/setup.sh [main-job|all]
#   main-job  what configuring the build and building kelvox-flash need
#   all       (the default) also what testing, benchmarking, packaging and
#             the guest-kernel stage need
set -euo pipefail

profile=${1:-all}
case $profile in
  main-job | all) ;;
  *)
    echo "setup: unknown profile '$profile' (main-job or all)" >&2
    exit 64
    ;;
esac

packages=(
  # build
  build-essential cmake ninja-build pkg-config
  # libraries, all of which the configure looks for
  qt6-base-dev libudev-dev udev
  libgtest-dev libgmock-dev
  # one option parser for every executable, header-only
  libcli11-dev
  # kelvox-flash --report: its JSON lines, and the firmware file's SHA-256
  nlohmann-json3-dev nettle-dev
  # signed releases: Ed25519 and BLAKE2b, the library minisign is built on
  libsodium-dev
  # the bench's history: its SQLite database, and the journal entry's header
  # (libsystemd is loaded when an entry is sent)
  libsqlite3-dev libsystemd-dev
)
if [ "$profile" = all ]; then
  packages+=(
    git clang libclang-rt-14-dev clang-format clang-tidy libbenchmark-dev
    # tests and tools; minisign makes the keys and signatures the signature
    # tests prove verify; GNU time reads a run's peak memory for the benches
    minisign python3 time binutils xvfb xauth fonts-dejavu-core imagemagick
    desktop-file-utils appstream openbox x11-utils
    # the package test: xdg-mime asks the MIME database (mimetype) and the
    # desktop databases which type a .hex file is and who opens it
    xdg-utils libfile-mimeinfo-perl shared-mime-info
    # kelvox-flash's completion: where to install it (its pkg-config file)
    bash-completion
    # the Debian package: the 256 px icon drawn from the SVG, the library
    # dependencies read from the binaries (dpkg-shlibdeps, which CPack runs on
    # what file(1) calls ELF), and the package's check
    librsvg2-bin dpkg-dev file lintian
    # guest-kernel stage; systemd-journal-remote for the plant's gathering of
    # the benches' journals
    qemu-system-x86 busybox-static linux-image-amd64 kmod cpio systemd-journal-remote
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  echo "setup: these packages are missing and there is no sudo: ${missing[*]}" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
